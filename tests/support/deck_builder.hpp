// Decks for the tests, made the one way a deck is made: written as the text
// of an input file and read by READIN, so that every deck a test runs on has
// passed the reader's checks. A DeckSpec holds the records by value, with
// the values of a small valid run where a test sets none; text() writes one
// record per line, in the reader's order.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/warnings.hpp"
#include "bandsim/input/input.hpp"
#include "support/testkit.hpp"

namespace testkit {

// A variogram model record; the angle in degrees, as in a deck.
struct ModelSpec {
  float nugget = 0.0f;
  float sill = 1.0f;
  float range = 10.0f;
  float anis_deg = 0.0f;
  float ratio = 1.0f;
};

// The transformation record of one variable: linear (tvar, tmean, srange,
// vnoise) or Hermite (hcoef, srange). Without srange, a window of half-width
// 2 (four cells in X).
struct VarSpec {
  float tvar = 1.0f;
  float tmean = 0.0f;
  std::optional<float> srange;
  float vnoise = 0.0f;
  std::array<float, bandsim::NHERM> hcoef{0.0f, 1.0f};
};

struct DatumSpec {
  std::array<float, bandsim::MAXVAR> value{};
  float north = 0.0f;
  float east = 0.0f;
};

struct TestSpec {
  float east = 0.0f;
  float north = 0.0f;
};

// Shortest text that reads back as the same value.
inline std::string num(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
inline std::string num(double v) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

struct DeckSpec {
  int32_t nvar = 1;
  int32_t nrow = 20;
  int32_t ncol = 30;
  float dx = 1.0f;
  float dy = 1.0f;
  float ymax = 120.0f;
  float xmin = 50.0f;
  double seed = 987.0;
  int32_t itrans = 0;
  std::array<VarSpec, bandsim::MAXVAR> var{};
  int32_t icond = 0;
  std::array<ModelSpec, bandsim::MAXVAR> vmodel{};
  ModelSpec pmodel{};
  int32_t iunder = 0;
  std::vector<DatumSpec> data;
  int32_t itest = 0;
  std::vector<TestSpec> tests;

  // The line of the conditioning flag, of the under-sampling flag and of
  // datum i's record (1-based).
  int32_t icond_line() const { return 6 + nvar; }
  int32_t iunder_line() const { return icond_line() + nvar + (nvar == 2 ? 1 : 0) + 1; }
  int32_t datum_line(int32_t i) const { return iunder_line() + i; }

  std::string text() const {
    std::string t;
    const auto line = [&t](const std::vector<std::string>& v) {
      for (std::size_t i = 0; i < v.size(); ++i) t += (i ? " " : "") + v[i];
      t += "\n";
    };
    const auto model = [&](const ModelSpec& m) {
      line({num(m.nugget), num(m.sill), num(m.range), num(m.anis_deg), num(m.ratio)});
    };
    line({std::to_string(nvar)});
    line({std::to_string(nrow), std::to_string(ncol), num(dx), num(dy)});
    line({num(ymax), num(xmin)});
    line({num(seed)});
    line({std::to_string(itrans)});
    for (int32_t k = 0; k < nvar; ++k) {
      const VarSpec& v = var[static_cast<std::size_t>(k)];
      const float srange = v.srange.value_or(4.0f * dx);
      if (itrans == 1) {
        std::vector<std::string> r;
        for (const float h : v.hcoef) r.push_back(num(h));
        r.push_back(num(srange));
        line(r);
      } else {
        line({num(v.tvar), num(v.tmean), num(srange), num(v.vnoise)});
      }
    }
    line({std::to_string(icond)});
    if (icond == 0) return t;
    for (int32_t k = 0; k < nvar; ++k) model(vmodel[static_cast<std::size_t>(k)]);
    if (nvar == 2) model(pmodel);
    line({std::to_string(iunder)});
    for (const DatumSpec& d : data) {
      std::vector<std::string> r;
      for (int32_t k = 0; k < nvar; ++k) r.push_back(num(d.value[static_cast<std::size_t>(k)]));
      r.push_back(num(d.north));
      r.push_back(num(d.east));
      line(r);
    }
    line(std::vector<std::string>(static_cast<std::size_t>(nvar + 2), "0"));
    line({std::to_string(itest)});
    if (itest == 0) return t;
    for (const TestSpec& s : tests) line({num(s.east), num(s.north)});
    line({"0", "0"});
    return t;
  }
};

// The deck of the given input text, read by READIN from a file of the given
// name (its warnings added to *warnings when given).
inline bandsim::Deck read_deck(const std::string& text, bandsim::Warnings* warnings = nullptr,
                               const std::string& name = "deck.par") {
  TempDir dir;
  write_file(dir / name, text);
  bandsim::InputFile in(dir / name);
  bandsim::Warnings dropped;
  return bandsim::READIN(in, warnings != nullptr ? *warnings : dropped);
}

inline bandsim::Deck read_deck(const DeckSpec& spec, bandsim::Warnings* warnings = nullptr) {
  return read_deck(spec.text(), warnings);
}

}  // namespace testkit
