/*
 * refsim: an independent reference model of bandsim's arithmetic, used only
 * by the tests to check the program bit for bit.
 *
 * Usage:
 *   refsim FILE        run the deck FILE and dump every number the report's
 *                      pages are made from, on standard output
 *   refsim --selftest  check the generator, the line directions and the
 *                      block inversion against known values; exit status 0
 *                      when all checks pass
 *
 * Input: the parameter deck in a simple form only: whitespace-separated
 * values, the records in their order of reading, each value written plainly
 * (no r*v repeats, no commas, no slashes, no empty values). Integers are read
 * with %d, reals with %f (the decimal text rounded once to single
 * precision), the seed with %lf.
 *
 * Arithmetic: reals are float, the generator state is double, integers are
 * int32_t. Within one expression every intermediate is a long double (x87,
 * 64-bit significand); each assignment rounds to the type of the variable
 * assigned; operations run in the written order. Mathematical functions
 * inside an expression are the long double ones (sqrtl, cosl, sinl, powl).
 * Real-to-integer conversions truncate toward zero.
 *
 * Output format: one item per line, tokens separated by single blanks; the
 * LAST token is the value, everything before it is the key. Reals are C99 hex
 * floats (%a, the float promoted to double, so exact); integers are decimal;
 * a map line's value is its string of digits. Keys:
 *
 *   ngmax                          NGMAX
 *   uline C L                      ULINE(C, L), C = 1..3, L = 1..15
 *   var K nr | kd | c | nrand      turning-bands constants of variable K
 *   var K rhist J                  white-noise class count J = 1..10
 *   var K rmin | rmax | rmean      white-noise extremes, mean (after division)
 *   var K locmin | locmax          location index range
 *   var K seed                     SEED after the pass (%a of the double)
 *   ST K z I J                     ZGRID(I, J, slab K) of stage ST
 *   ST K hist L                    SIMMAP class count L = 1..10
 *   ST K zmin | zmax | classw      SIMMAP range and class width
 *   ST K map I                     map digits of row I
 *   ST K fmean | fvar              VARIO mean and variance
 *   ST K gam L                     VARIO GAM(L), L = 1..20
 *   ST K seed                      SEED after the stage (raw, trans only)
 *   datum I row | col              node of conditioning datum I
 *   pivprd                         result of BLKINV
 *   singular                       1 if PIVPRD = 0.0, else 0
 *   blkinv open S                  step S found no candidate of non-zero trace
 *   amat I J                       inverted A-matrix (non-singular runs)
 *   test I row | col               node of test location I
 *   test I val K                   ZGRID(row, col, K) of the conditioned field
 * where ST is raw, trans (K = variable), cond (K = variable) or pair (K =
 * slab NVAR + 1, the sum of variables 1 and 2). "test" lines appear when
 * ITEST > 0. An unusable deck ends with a message on stderr and status 2.
 */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef long double LD;
#define X(v) ((LD)(v))

/* ---------------------------------------------------------------- tables */

typedef struct {
  float NUGGET, SILL, RANGE, ANIS, RATIO;
} VModel;

static int32_t NVAR, NROW, NCOL;
static float DX, DY, YMAX, XMIN;
static double SEED, SEED0;
static float SRANGE[3], VNOISE[3], TMEAN[3], TVAR[3], HCOEF[11][3];
static int32_t ICOND, ITEST, IUNDER, ITRANS;
static VModel VMODEL[3], PMODEL[3];
static int32_t NDATA, NTEST;
static float EAST[31], NORTH[31], CVAL[31][3], XTEST[21], YTEST[21];
static float ULINE[4][16];
static int32_t NGMAX;
static float AMAT[41][41];
static int32_t HCOUNT[11];
static float ZGRID[51][51][4];

static void die(const char* msg) {
  fprintf(stderr, "refsim: %s\n", msg);
  exit(2);
}

/* Truncation toward zero of an extended value that must fit an int32_t. */
static int32_t trunc_i(LD x) {
  if (!(x > -2147483648.0L && x < 2147483648.0L)) die("real to integer conversion out of range");
  return (int32_t)x;
}

static void put_f(const char* key, float v) { printf("%s %a\n", key, (double)v); }

/* ------------------------------------------------------------- generator */

/* Lehmer generator, multiplier 16807, modulus 2^31 - 1, in doubles split
 * into 16-bit halves; every step below is exact. */
static float UNIFORM(double* seed) {
  double s = *seed;
  double xhi = s / 65536.0;
  xhi = xhi - fmod(xhi, 1.0);
  double xalo = (s - xhi * 65536.0) * 16807.0;
  double leftlo = xalo / 65536.0;
  leftlo = leftlo - fmod(leftlo, 1.0);
  double fhi = xhi * 16807.0 + leftlo;
  double q = fhi / 32768.0;
  q = q - fmod(q, 1.0);
  s = (((xalo - leftlo * 65536.0) - 2147483647.0) + (fhi - q * 32768.0) * 65536.0) + q;
  if (s < 0.0) s = 2147483647.0 + s;
  *seed = s;
  /* The scale is the double nearest 4.656612875E-10; the product is formed
   * with a 64-bit significand and then rounded to single. */
  return (float)(X(s) * X(4.656612875E-10));
}

/* ------------------------------------------------------- line directions */

static void MAT3MUL(float A[4][4], float B[4][4], float P[4][4], int32_t L, int32_t M, int32_t N) {
  for (int32_t i = 1; i <= L; ++i)
    for (int32_t j = 1; j <= M; ++j) {
      P[i][j] = 0.0f;
      for (int32_t k = 1; k <= N; ++k) P[i][j] = (float)(X(A[i][k]) * X(B[k][j]) + X(P[i][j]));
    }
}

static void SETLINES(void) {
  static float ROTMAT[4][4], B[4][4], P[4][4];
  const float H = (float)(X(1.618034f) / 2.0L);
  ROTMAT[1][1] = 0.5f;      ROTMAT[1][2] = -H;        ROTMAT[1][3] = 0.309017f;
  ROTMAT[2][1] = H;         ROTMAT[2][2] = 0.309017f; ROTMAT[2][3] = -0.5f;
  ROTMAT[3][1] = 0.309017f; ROTMAT[3][2] = 0.5f;      ROTMAT[3][3] = H;
  const float d[3][3] = {{0.618034f, 1.0f, 1.618034f},
                         {1.0f, -1.618034f, 0.618034f},
                         {1.618034f, 0.618034f, -1.0f}};
  for (int l = 0; l < 3; ++l)
    for (int c = 0; c < 3; ++c) ULINE[c + 1][l + 1] = d[l][c];
  for (int32_t s = 1; s <= 4; ++s) {
    for (int32_t m = 1; m <= 3; ++m)
      for (int32_t c = 1; c <= 3; ++c) B[c][m] = ULINE[c][3 * (s - 1) + m];
    MAT3MUL(B, ROTMAT, P, 3, 3, 3);
    for (int32_t m = 1; m <= 3; ++m)
      for (int32_t c = 1; c <= 3; ++c) ULINE[c][3 * s + m] = P[c][m];
  }
}

/* ----------------------------------------------------------------- input */

static FILE* deck;

static int32_t rd_i(void) {
  int v;
  if (fscanf(deck, "%d", &v) != 1) die("cannot read an integer from the deck");
  return (int32_t)v;
}
static float rd_f(void) {
  float v;
  if (fscanf(deck, "%f", &v) != 1) die("cannot read a real from the deck");
  return v;
}

static void rd_model(VModel* m) {
  m->NUGGET = rd_f();
  m->SILL = rd_f();
  m->RANGE = rd_f();
  m->ANIS = rd_f();
  m->RATIO = rd_f();
  m->ANIS = (float)(X(0.01745329f) * X(m->ANIS));
}

static void READIN(void) {
  NDATA = 0; ICOND = 0; ITEST = 0; NTEST = 0;
  NVAR = rd_i();
  if (NVAR < 1 || NVAR > 2) die("NVAR must be 1 or 2");
  NROW = rd_i(); NCOL = rd_i(); DX = rd_f(); DY = rd_f();
  if (NROW < 1 || NROW > 50 || NCOL < 1 || NCOL > 50) die("grid beyond 50 x 50");
  YMAX = rd_f(); XMIN = rd_f();
  if (fscanf(deck, "%lf", &SEED) != 1) die("cannot read the seed");
  ITRANS = rd_i();
  for (int32_t k = 1; k <= NVAR; ++k) {
    if (ITRANS == 1) {
      for (int n = 1; n <= 10; ++n) HCOEF[n][k] = rd_f();
      SRANGE[k] = rd_f();
      VNOISE[k] = 0.0f;
    } else {
      TVAR[k] = rd_f(); TMEAN[k] = rd_f(); SRANGE[k] = rd_f(); VNOISE[k] = rd_f();
    }
  }
  ICOND = rd_i();
  if (ICOND == 0) return;
  for (int32_t k = 1; k <= NVAR; ++k) rd_model(&VMODEL[k]);
  if (NVAR != 1) {
    int32_t npair = NVAR * (NVAR - 1) / 2;
    for (int32_t p = 1; p <= npair; ++p) rd_model(&PMODEL[p]);
  }
  IUNDER = rd_i();
  for (;;) {
    float v[3], north, east;
    for (int32_t k = 1; k <= NVAR; ++k) v[k] = rd_f();
    north = rd_f(); east = rd_f();
    if (north == 0.0f && east == 0.0f) break;
    if (NDATA == 30) die("more than 30 data");
    ++NDATA;
    EAST[NDATA] = east; NORTH[NDATA] = north;
    for (int32_t k = 1; k <= NVAR; ++k) CVAL[NDATA][k] = v[k];
  }
  ITEST = rd_i();
  if (ITEST == 0) return;
  for (;;) {
    float a = rd_f(), b = rd_f();
    if (a == 0.0f && b == 0.0f) break;
    if (NTEST == 20) die("more than 20 test locations");
    ++NTEST;
    XTEST[NTEST] = a; YTEST[NTEST] = b;
  }
}

/* ------------------------------------------------------- turning bands */

static float LINES[16][501]; /* the 15 records of the scratch file */

static void TBPASS(int32_t K) {
  static float RNUM[501], LINEVAL[501];
  int32_t NR = trunc_i(X(SRANGE[K]) / (X(DX) * 2.0L));
  if (NR < 1) die("window half-width NR below 1");
  int32_t KD = 2 * NR + 1;
  float RK = (float)NR;
  float C = (float)sqrtl(36.0L / ((X(RK) * 2.0L + 1.0L) * (X(RK) + 1.0L) * X(RK)));
  int32_t NRAND = NGMAX + KD;
  if (NRAND > 500) die("more than 500 white-noise values per line");
  float RMIN = 73057.0f, RMAX = -73057.0f, RMEAN = 0.0f;
  for (int j = 1; j <= 10; ++j) HCOUNT[j] = 0;
  for (int32_t L = 1; L <= 15; ++L) {
    for (int i = 1; i <= 500; ++i) { RNUM[i] = 0.0f; LINEVAL[i] = 0.0f; }
    for (int32_t I = 1; I <= NRAND; ++I) {
      RNUM[I] = (float)(X(UNIFORM(&SEED)) - 0.5L);
      if (RNUM[I] > RMAX) RMAX = RNUM[I];
      if (RNUM[I] < RMIN) RMIN = RNUM[I];
      RMEAN = (float)(X(RNUM[I]) + X(RMEAN));
    }
    for (int32_t I = 1; I <= NRAND; ++I)
      for (int32_t J = 1; J <= 10; ++J) {
        float LOW = (float)(X((float)(J - 1)) * X(0.1f) + X(-0.5f));
        float HIGH = (float)(X((float)J) * X(0.1f) + X(-0.5f));
        if (LOW <= RNUM[I] && RNUM[I] < HIGH) ++HCOUNT[J];
      }
    /* KD + 1 terms with weights -NR .. NR + 1: one more than the window, so
     * the last point of the line uses RNUM(NRAND). */
    for (int32_t J = 1; J <= NGMAX; ++J)
      for (int32_t M = 1; M <= KD + 1; ++M) {
        float W = (float)(M - NR - 1);
        LINEVAL[J] = (float)(X(RNUM[J + M - 1]) * X(W) * X(C) + X(LINEVAL[J]));
      }
    for (int32_t J = 1; J <= NGMAX; ++J) LINES[L][J] = LINEVAL[J];
  }
  char key[64];
  printf("var %d nr %d\nvar %d kd %d\n", K, NR, K, KD);
  snprintf(key, sizeof key, "var %d c", K); put_f(key, C);
  printf("var %d nrand %d\n", K, NRAND);
  for (int j = 1; j <= 10; ++j) printf("var %d rhist %d %d\n", K, j, HCOUNT[j]);
  snprintf(key, sizeof key, "var %d rmin", K); put_f(key, RMIN);
  snprintf(key, sizeof key, "var %d rmax", K); put_f(key, RMAX);

  float XOFF = (float)(-((NCOL + 1) / 2));
  float YOFF = (float)((NROW + 1) / 2);
  for (int32_t I = 1; I <= NROW; ++I)
    for (int32_t J = 1; J <= NCOL; ++J) ZGRID[I][J][K] = 0.0f;
  float SC = (float)(1.0L / sqrtl(15.0L));
  int32_t LOCMIN = 73057, LOCMAX = -73057;
  for (int32_t L = 1; L <= 15; ++L) {
    for (int32_t J = 1; J <= NGMAX; ++J) LINEVAL[J] = LINES[L][J];
    for (int32_t I = 1; I <= NROW; ++I)
      for (int32_t J = 1; J <= NCOL; ++J) {
        float XC = (float)(X((float)J) + X(XOFF));
        float YC = (float)(X(YOFF) - X((float)I));
        float PROJ = (float)(X(ULINE[1][L]) * X(XC) + X(ULINE[2][L]) * X(YC) + X(ULINE[3][L]) + 0.5L);
        int32_t LOC = trunc_i(X(NGMAX / 2) + X(PROJ) / 2.0L);
        if (LOC > LOCMAX) LOCMAX = LOC;
        if (LOC < LOCMIN) LOCMIN = LOC;
        if (LOC > NGMAX) die("line position beyond NGMAX");
        if (LOC >= 1) ZGRID[I][J][K] = (float)(X(LINEVAL[LOC]) * X(SC) + X(ZGRID[I][J][K]));
      }
  }
  RMEAN = (float)(X(RMEAN) / X((float)(NRAND * 15)));
  snprintf(key, sizeof key, "var %d rmean", K); put_f(key, RMEAN);
  printf("var %d locmin %d\nvar %d locmax %d\n", K, LOCMIN, K, LOCMAX);
  printf("var %d seed %a\n", K, SEED);
}

/* ------------------------------------------------- map and variogram */

static void SIMMAP(const char* st, int32_t K) {
  for (int l = 1; l <= 10; ++l) HCOUNT[l] = 0;
  float ZMIN = 73057.0f, ZMAX = -73057.0f;
  for (int32_t I = 1; I <= NROW; ++I)
    for (int32_t J = 1; J <= NCOL; ++J) {
      if (ZGRID[I][J][K] < ZMIN) ZMIN = ZGRID[I][J][K];
      if (ZGRID[I][J][K] > ZMAX) ZMAX = ZGRID[I][J][K];
    }
  float DIFF = (float)(X(ZMAX) - X(ZMIN));
  float CLASSW = (float)(X(DIFF) / 10.0L);
  float LO[11], HI[11];
  for (int32_t L = 1; L <= 10; ++L) {
    LO[L] = (float)(X((float)(L - 1)) * X(CLASSW) + X(ZMIN));
    HI[L] = (float)(X((float)L) * X(CLASSW) + X(ZMIN));
  }
  /* Classes closed below: a value at or above HI(10), usually the largest
   * of the slab, is counted nowhere. */
  for (int32_t I = 1; I <= NROW; ++I)
    for (int32_t J = 1; J <= NCOL; ++J)
      for (int32_t L = 1; L <= 10; ++L) {
        float v = ZGRID[I][J][K];
        if (LO[L] <= v && v < HI[L]) ++HCOUNT[L];
      }
  char key[64];
  for (int l = 1; l <= 10; ++l) printf("%s %d hist %d %d\n", st, K, l, HCOUNT[l]);
  snprintf(key, sizeof key, "%s %d zmin", st, K); put_f(key, ZMIN);
  snprintf(key, sizeof key, "%s %d zmax", st, K); put_f(key, ZMAX);
  snprintf(key, sizeof key, "%s %d classw", st, K); put_f(key, CLASSW);
  /* NCOL never exceeds 70 within the 50-column grid: one line per row. */
  for (int32_t I = 1; I <= NROW; ++I) {
    char digits[64];
    for (int32_t J = 1; J <= NCOL; ++J) {
      float v = ZGRID[I][J][K];
      int d = 9;
      if (v == ZMIN) {
        d = 0;
      } else {
        for (int32_t L = 1; L <= 10; ++L)
          if (LO[L] < v && v <= HI[L]) { d = L - 1; break; }
      }
      digits[J - 1] = (char)('0' + d);
    }
    digits[NCOL] = '\0';
    printf("%s %d map %d %s\n", st, K, I, digits);
  }
}

static void VARIO(const char* st, float* FMEAN, float* FVAR, int32_t K) {
  float GAM[21];
  for (int l = 1; l <= 20; ++l) GAM[l] = 0.0f;
  int32_t NN = NROW * NCOL;
  float SUM = 0.0f;
  for (int32_t I = 1; I <= NROW; ++I)
    for (int32_t J = 1; J <= NCOL; ++J) SUM = (float)(X(ZGRID[I][J][K]) + X(SUM));
  *FMEAN = (float)(X(SUM) / X((float)NN));
  if (NN == 1) die("variance of a one-node grid");
  SUM = 0.0f;
  for (int32_t I = 1; I <= NROW; ++I)
    for (int32_t J = 1; J <= NCOL; ++J) {
      LD d = X(ZGRID[I][J][K]) - X(*FMEAN);
      SUM = (float)(d * d + X(SUM));
    }
  *FVAR = (float)(X(SUM) / X((float)(NN - 1)));
  int32_t LAGINC = NCOL / 20;
  for (int32_t L = 1; L <= 20; ++L) {
    int32_t NP = 0;
    float S = 0.0f;
    int32_t LAG = L * LAGINC;
    int stop = 0;
    for (int32_t I = 1; I <= NROW && !stop; ++I)
      for (int32_t J = 1; J <= NCOL - LAG; ++J) {
        ++NP;
        LD d = X(ZGRID[I][J + LAG][K]) - X(ZGRID[I][J][K]);
        S = (float)(d * d + X(S));
        if (NP > 5000) { stop = 1; break; }
      }
    if (NP > 0) GAM[L] = (float)(X(S) / X((float)(2 * NP)));
  }
  char key[64];
  snprintf(key, sizeof key, "%s %d fmean", st, K); put_f(key, *FMEAN);
  snprintf(key, sizeof key, "%s %d fvar", st, K); put_f(key, *FVAR);
  for (int l = 1; l <= 20; ++l) {
    snprintf(key, sizeof key, "%s %d gam %d", st, K, l);
    put_f(key, GAM[l]);
  }
}

static void dump_slab(const char* st, int32_t K) {
  for (int32_t I = 1; I <= NROW; ++I)
    for (int32_t J = 1; J <= NCOL; ++J) printf("%s %d z %d %d %a\n", st, K, I, J, (double)ZGRID[I][J][K]);
}

static void report_field(const char* st, int32_t K, float* FMEAN, float* FVAR) {
  dump_slab(st, K);
  SIMMAP(st, K);
  VARIO(st, FMEAN, FVAR, K);
}

/* -------------------------------------------------------- transformation */

/* Uniform noise on (-2.5 SD, 2.5 SD]: its variance is 25/12 VNOISE, as the
 * run defines it. */
static void NOISE(int32_t K) {
  float SD = (float)sqrtl(X(VNOISE[K]));
  if (SD == 0.0f) return;
  for (int32_t I = 1; I <= NROW; ++I)
    for (int32_t J = 1; J <= NCOL; ++J) {
      float E = (float)(((X(UNIFORM(&SEED)) - 0.5L) * X(SD)) * 5.0L);
      ZGRID[I][J][K] = (float)(X(E) + X(ZGRID[I][J][K]));
    }
}

static void TRANSFORM(float FMEAN, float FVAR, int32_t K) {
  if (ITRANS != 1) {
    if (TVAR[K] < 0.0f || VNOISE[K] < 0.0f) die("negative target or noise variance");
    float SDT = (float)sqrtl(X(TVAR[K]));
    float SDF = (float)sqrtl(X(FVAR));
    if (SDF == 0.0f) die("field of zero variance");
    for (int32_t I = 1; I <= NROW; ++I)
      for (int32_t J = 1; J <= NCOL; ++J)
        ZGRID[I][J][K] = (float)(((X(ZGRID[I][J][K]) - X(FMEAN)) * X(SDT)) / X(SDF) + X(TMEAN[K]));
    NOISE(K);
  } else {
    float SDF = (float)sqrtl(X(FVAR));
    if (SDF == 0.0f) die("field of zero variance");
    float H[13];
    for (int l = 1; l <= 12; ++l) H[l] = 0.0f;
    for (int32_t I = 1; I <= NROW; ++I)
      for (int32_t J = 1; J <= NCOL; ++J) {
        float Y = (float)((X(ZGRID[I][J][K]) - X(FMEAN)) / X(SDF));
        for (int32_t L = 10; L >= 1; --L)
          H[L] = (float)((X(HCOEF[L][K]) - X(H[L + 2]) * X((float)L)) + X(H[L + 1]) * X(Y));
        ZGRID[I][J][K] = H[1];
        for (int l = 1; l <= 12; ++l) H[l] = 0.0f;
      }
  }
}

/* ------------------------------------------------- covariance models */

/* u and v are named quantities of their own, so each is stored in single
 * precision before the distance is formed from them. */
static float ANISDIST(float dE, float dN, const VModel* m) {
  LD t = X(m->ANIS);
  float u = (float)(cosl(t) * X(dN) - sinl(t) * X(dE));
  float v = (float)(cosl(t) * X(dE) + sinl(t) * X(dN));
  return (float)sqrtl((X(u) * X(m->RATIO)) * (X(u) * X(m->RATIO)) + X(v) * X(v));
}

static float SPHER(float H, float a, float c0, float s) {
  if (!(a > H)) return 0.0f;
  float C = (float)(X(s) - X(c0));
  float G = (float)(((1.5L * X(H)) / X(a) - powl(X(H) / X(a), 3.0L) * 0.5L) * X(C) + X(c0));
  if (H == 0.0f) G = 0.0f;
  return (float)(X(s) - X(G));
}

static float COVAR(float H, int32_t K) {
  return SPHER(H, VMODEL[K].RANGE, VMODEL[K].NUGGET, VMODEL[K].SILL);
}

static float CROSSCOV(float H, int32_t P, int32_t K1, int32_t K2) {
  float CX = SPHER(H, PMODEL[P].RANGE, PMODEL[P].NUGGET, PMODEL[P].SILL);
  float C1 = COVAR(H, K1);
  float C2 = COVAR(H, K2);
  return (float)(((X(CX) - X(C1)) - X(C2)) * 0.5L);
}

static void DROPMISS(int32_t N) {
  int32_t NV = NVAR, NT = (N + 1) * NV;
  for (int32_t I = 1; I <= N; ++I)
    for (int32_t K = 1; K <= NV; ++K)
      if (CVAL[I][K] == 0.0f) {
        int32_t IA = (I - 1) * NV + K;
        for (int32_t L = 1; L <= NT; ++L) { AMAT[IA][L] = 0.0f; AMAT[L][IA] = 0.0f; }
      }
}

static void COKMAT(int32_t N) {
  int32_t NV = NVAR;
  if ((N + 1) * NV > 40) die("co-kriging matrix beyond 40 x 40");
  for (int32_t I = 1; I <= N; ++I) {
    for (int32_t J = 1; J <= N; ++J) {
      int32_t P = 0;
      for (int32_t K = 1; K <= NV; ++K)
        for (int32_t L = 1; L <= NV; ++L) {
          int32_t IA = (I - 1) * NV + K, JA = (J - 1) * NV + K;
          int32_t IB = (I - 1) * NV + L, JB = (J - 1) * NV + L;
          float dE = (float)(X(EAST[I]) - X(EAST[J]));
          float dN = (float)(X(NORTH[I]) - X(NORTH[J]));
          if (L == K) {
            float H = ANISDIST(dE, dN, &VMODEL[L]);
            AMAT[IA][JB] = COVAR(H, L);
          } else if (L > K) {
            ++P;
            float H = ANISDIST(dE, dN, &PMODEL[P]);
            AMAT[IA][JB] = CROSSCOV(H, P, K, L);
            AMAT[IB][JA] = AMAT[IA][JB];
          }
        }
    }
    for (int32_t L = 1; L <= NV; ++L)
      for (int32_t M = 1; M <= NV; ++M) AMAT[(I - 1) * NV + L][N * NV + M] = (L == M) ? 1.0f : 0.0f;
  }
  for (int32_t I = 1; I <= N; ++I)
    for (int32_t L = 1; L <= NV; ++L)
      for (int32_t M = 1; M <= NV; ++M) AMAT[N * NV + L][(I - 1) * NV + M] = (L == M) ? 1.0f : 0.0f;
  for (int32_t L = 1; L <= NV; ++L)
    for (int32_t M = 1; M <= NV; ++M) AMAT[N * NV + L][N * NV + M] = 0.0f;
  if (IUNDER == 1) DROPMISS(N);
}

/* ---------------------------------------------------------- block kernels */

typedef float Block[3][3]; /* 1-based, leading NVAR x NVAR used */

static float BTRACE(Block B) {
  float r = 0.0f;
  for (int32_t I = 1; I <= NVAR; ++I) r = (float)(X(B[I][I]) + X(r));
  return r;
}

static void BLKMUL(Block Xb, Block Y, Block Z, int32_t N1, int32_t N2, int32_t N3) {
  for (int32_t I = 1; I <= N1; ++I)
    for (int32_t J = 1; J <= N3; ++J) {
      Z[I][J] = 0.0f;
      for (int32_t K = 1; K <= N2; ++K) Z[I][J] = (float)(X(Xb[I][K]) * X(Y[K][J]) + X(Z[I][J]));
    }
}

static void BLKSOL(Block P, Block B, Block S) {
  static float WAUG[3][5];
  int32_t NV = NVAR, N2 = 2 * NVAR;
  for (int32_t I = 1; I <= NV; ++I)
    for (int32_t J = 1; J <= NV; ++J) WAUG[I][J] = P[I][J];
  for (int32_t I = 1; I <= NV; ++I)
    for (int32_t J = 1; J <= NV; ++J) WAUG[I][NV + J] = B[I][J];
  for (int32_t I = 1; I <= NV; ++I)
    for (int32_t K = 1; K <= NV; ++K) {
      if (K == I) continue;
      if (WAUG[I][I] == 0.0f) continue;
      float F = (float)(-X(WAUG[K][I]) / X(WAUG[I][I]));
      for (int32_t L = I + 1; L <= N2; ++L) WAUG[K][L] = (float)(X(WAUG[I][L]) * X(F) + X(WAUG[K][L]));
    }
  for (int32_t I = 1; I <= NV; ++I)
    for (int32_t J = 1; J <= NV; ++J)
      if (WAUG[I][I] != 0.0f) S[I][J] = (float)(X(WAUG[I][NV + J]) / X(WAUG[I][I]));
}

static void MASKB(float R[41][3], int32_t N) {
  for (int32_t I = 1; I <= N; ++I)
    for (int32_t K = 1; K <= NVAR; ++K)
      if (CVAL[I][K] == 0.0f) {
        int32_t ROW = (I - 1) * NVAR + K;
        for (int32_t L = 1; L <= NVAR; ++L) R[ROW][L] = 0.0f;
      }
}

/* ------------------------------------------------------ block inversion */

/* Working storage of BLKINV: lasts for the whole run, zero at start. */
static int32_t NPIV[41], IPVROW[41], IPVCOL[41], IPROW, IPCOL;
static float TMAX, PVSAVE[41][3];
static Block TB, PB, RB;
static int dump_open; /* the run (not the self-test) lists an open step */

static void get_blk(int32_t p, int32_t q, Block B) {
  for (int32_t i = 1; i <= NVAR; ++i)
    for (int32_t j = 1; j <= NVAR; ++j) B[i][j] = AMAT[(p - 1) * NVAR + i][(q - 1) * NVAR + j];
}
static void set_blk(int32_t p, int32_t q, Block B) {
  for (int32_t i = 1; i <= NVAR; ++i)
    for (int32_t j = 1; j <= NVAR; ++j) AMAT[(p - 1) * NVAR + i][(q - 1) * NVAR + j] = B[i][j];
}

static void BLKINV(int32_t NBLK, float* PIVPRD) {
  int32_t NV = NVAR;
  *PIVPRD = 1.0f;
  for (int32_t q = 1; q <= NBLK; ++q) NPIV[q] = 0;
  for (int32_t s = 1; s <= NBLK; ++s) {
    /* Search. */
    TMAX = 0.0f;
    int ruleA = (IUNDER == 0 || s == 1);
    int chosen = 0;
    for (int32_t J = 1; J <= NBLK; ++J) {
      if (NPIV[J] == 1) continue;
      for (int32_t K = 1; K <= NBLK; ++K) {
        if (NPIV[K] == 1) continue;
        if (NPIV[K] > 1) return; /* PIVPRD as it stands, matrix partly reduced */
        get_blk(J, K, TB);
        if (ruleA) {
          float t = BTRACE(TB);
          if (fabsf(t) > fabsf(TMAX)) { IPROW = J; IPCOL = K; TMAX = t; chosen = 1; }
        } else if (J == K) {
          IPROW = J; IPCOL = K; chosen = 1;
        }
      }
    }
    /* A step without any candidate of non-zero trace has no pivot of its
     * own: the matrix is singular, and the inversion stops here. */
    if (!chosen) {
      *PIVPRD = 0.0f;
      if (dump_open) printf("blkinv open %d\n", s);
      return;
    }
    NPIV[IPCOL] = NPIV[IPCOL] + 1;
    /* Row exchange. */
    if (IPROW != IPCOL) {
      *PIVPRD = -*PIVPRD;
      for (int32_t L = 1; L <= NBLK; ++L) {
        Block tmp;
        get_blk(IPROW, L, TB);
        get_blk(IPCOL, L, tmp);
        set_blk(IPROW, L, tmp);
        set_blk(IPCOL, L, TB);
      }
    }
    IPVROW[s] = IPROW;
    IPVCOL[s] = IPCOL;
    /* Save the pivot block. */
    for (int32_t i = 1; i <= NV; ++i)
      for (int32_t j = 1; j <= NV; ++j) {
        float v = AMAT[(IPCOL - 1) * NV + i][(IPCOL - 1) * NV + j];
        PVSAVE[(s - 1) * NV + i][j] = v;
        TB[i][j] = v;
      }
    float t = BTRACE(TB);
    *PIVPRD = (float)(X(t) * X(*PIVPRD));
    for (int32_t i = 1; i <= NV; ++i)
      for (int32_t j = 1; j <= NV; ++j) AMAT[(IPCOL - 1) * NV + i][(IPCOL - 1) * NV + j] = (i == j) ? 1.0f : 0.0f;
    /* Normalise the pivot block row. */
    for (int32_t L = 1; L <= NBLK; ++L) {
      get_blk(IPCOL, L, TB);
      for (int32_t i = 1; i <= NV; ++i)
        for (int32_t j = 1; j <= NV; ++j) PB[i][j] = PVSAVE[(s - 1) * NV + i][j];
      BLKSOL(PB, TB, RB);
      set_blk(IPCOL, L, RB);
    }
    /* Eliminate the other block rows. */
    for (int32_t LL = 1; LL <= NBLK; ++LL) {
      if (LL == IPCOL) continue;
      get_blk(LL, IPCOL, TB);
      for (int32_t i = 1; i <= NV; ++i)
        for (int32_t j = 1; j <= NV; ++j) AMAT[(LL - 1) * NV + i][(IPCOL - 1) * NV + j] = 0.0f;
      for (int32_t L = 1; L <= NBLK; ++L) {
        get_blk(IPCOL, L, PB);
        BLKMUL(TB, PB, RB, NV, NV, NV);
        for (int32_t i = 1; i <= NV; ++i)
          for (int32_t j = 1; j <= NV; ++j) {
            float* a = &AMAT[(LL - 1) * NV + i][(L - 1) * NV + j];
            *a = (float)(X(*a) - X(RB[i][j]));
          }
      }
    }
  }
  /* Restore the column order. */
  for (int32_t s = NBLK; s >= 1; --s) {
    if (IPVROW[s] == IPVCOL[s]) continue;
    for (int32_t K = 1; K <= NBLK; ++K)
      for (int32_t i = 1; i <= NV; ++i)
        for (int32_t j = 1; j <= NV; ++j) {
          float* a = &AMAT[(K - 1) * NV + i][(IPVROW[s] - 1) * NV + j];
          float* b = &AMAT[(K - 1) * NV + i][(IPVCOL[s] - 1) * NV + j];
          TB[1][1] = *a;
          *a = *b;
          *b = TB[1][1];
        }
  }
}

/* ----------------------------------------------------------- conditioning */

static float ZSIM[41][3], BMAT[41][3], WMAT[41][3];

static int32_t clamp(int32_t v, int32_t hi) { return v < 1 ? 1 : (v > hi ? hi : v); }

static void CONDSIM(int32_t N, float* PIVPRD) {
  int32_t NV = NVAR;
  float YTOP = (float)(X(DY) * 0.5L + X(YMAX));
  float XLEFT = (float)(X(XMIN) - X(DX) * 0.5L);
  for (int32_t I = 1; I <= N; ++I) {
    int32_t IROW = clamp(trunc_i((X(YTOP) - X(NORTH[I])) / X(DY)), NROW);
    int32_t JCOL = clamp(trunc_i((X(EAST[I]) - X(XLEFT)) / X(DX)), NCOL);
    printf("datum %d row %d\ndatum %d col %d\n", I, IROW, I, JCOL);
    for (int32_t K = 1; K <= NV; ++K) ZSIM[I][K] = ZGRID[IROW][JCOL][K];
  }
  COKMAT(N);
  BLKINV(N + 1, PIVPRD);
  put_f("pivprd", *PIVPRD);
  printf("singular %d\n", *PIVPRD == 0.0f ? 1 : 0);
  if (*PIVPRD == 0.0f) return;
  for (int32_t i = 1; i <= (N + 1) * NV; ++i)
    for (int32_t j = 1; j <= (N + 1) * NV; ++j) printf("amat %d %d %a\n", i, j, (double)AMAT[i][j]);
  Block A1, B1, C1;
  float ZKD[3], ZKS[3];
  for (int32_t IR = 1; IR <= NROW; ++IR) {
    float YN = (float)(X(YTOP) - X(DY) * X((float)IR));
    for (int32_t JC = 1; JC <= NCOL; ++JC) {
      float XN = (float)(X(DX) * X((float)JC) + X(XLEFT));
      for (int32_t I = 1; I <= N; ++I) {
        float dE = (float)(X(EAST[I]) - X(XN));
        float dN = (float)(X(NORTH[I]) - X(YN));
        if (IUNDER != 0 && dE == 0.0f && dN == 0.0f) dE = 0.2f;
        int32_t P = 0;
        for (int32_t K = 1; K <= NV; ++K)
          for (int32_t L = 1; L <= NV; ++L) {
            int32_t IA = (I - 1) * NV + K, IB = (I - 1) * NV + L;
            if (L == K) {
              float H = ANISDIST(dE, dN, &VMODEL[L]);
              BMAT[IA][L] = COVAR(H, L);
            } else if (L > K) {
              ++P;
              float H = ANISDIST(dE, dN, &PMODEL[P]);
              BMAT[IA][L] = CROSSCOV(H, P, K, L);
              BMAT[IB][K] = BMAT[IA][L];
            }
          }
      }
      for (int32_t K = 1; K <= NV; ++K)
        for (int32_t L = 1; L <= NV; ++L) BMAT[N * NV + K][L] = (K == L) ? 1.0f : 0.0f;
      if (IUNDER == 1) MASKB(BMAT, N);
      for (int32_t IA = 1; IA <= (N + 1) * NV; ++IA)
        for (int32_t L = 1; L <= NV; ++L) WMAT[IA][L] = 0.0f;
      for (int32_t I = 1; I <= N + 1; ++I)
        for (int32_t J = 1; J <= N + 1; ++J) {
          for (int32_t K = 1; K <= NV; ++K)
            for (int32_t L = 1; L <= NV; ++L) {
              A1[K][L] = AMAT[(I - 1) * NV + K][(J - 1) * NV + L];
              B1[K][L] = BMAT[(J - 1) * NV + K][L];
            }
          BLKMUL(A1, B1, C1, NV, NV, NV);
          for (int32_t K = 1; K <= NV; ++K)
            for (int32_t L = 1; L <= NV; ++L) {
              float* w = &WMAT[(I - 1) * NV + K][L];
              *w = (float)(X(C1[K][L]) + X(*w));
            }
        }
      for (int32_t L = 1; L <= NV; ++L) { ZKD[L] = 0.0f; ZKS[L] = 0.0f; }
      for (int32_t I = 1; I <= N; ++I)
        for (int32_t L = 1; L <= NV; ++L)
          for (int32_t K = 1; K <= NV; ++K) {
            int32_t IA = (I - 1) * NV + K;
            if (IUNDER != 0 && CVAL[I][K] == 0.0f) ZSIM[I][K] = 0.0f;
            ZKD[L] = (float)(X(CVAL[I][K]) * X(WMAT[IA][L]) + X(ZKD[L]));
            ZKS[L] = (float)(X(ZSIM[I][K]) * X(WMAT[IA][L]) + X(ZKS[L]));
          }
      for (int32_t K = 1; K <= NV; ++K)
        ZGRID[IR][JC][K] = (float)((X(ZGRID[IR][JC][K]) - X(ZKS[K])) + X(ZKD[K]));
    }
  }
}

static void TESTVALUES(int32_t N) {
  float YTOP = (float)(X(DY) * 0.5L + X(YMAX));
  float XLEFT = (float)(X(XMIN) - X(DX) * 0.5L);
  for (int32_t I = 1; I <= N; ++I) {
    int32_t IROW = clamp(trunc_i((X(YTOP) - X(YTEST[I])) / X(DY)), NROW);
    int32_t JCOL = clamp(trunc_i((X(XTEST[I]) - X(XLEFT)) / X(DX)), NCOL);
    printf("test %d row %d\ntest %d col %d\n", I, IROW, I, JCOL);
    for (int32_t K = 1; K <= NVAR; ++K) printf("test %d val %d %a\n", I, K, (double)ZGRID[IROW][JCOL][K]);
  }
}

/* ------------------------------------------------------------------- run */

static int run(const char* path) {
  dump_open = 1;
  deck = fopen(path, "r");
  if (!deck) die("cannot open the deck");
  SETLINES();
  READIN();
  SEED0 = SEED;
  float sq = (float)(NROW * NROW + NCOL * NCOL);
  NGMAX = trunc_i(sqrtl(X(sq)) + 5.0L);
  printf("ngmax %d\n", NGMAX);
  for (int c = 1; c <= 3; ++c)
    for (int l = 1; l <= 15; ++l) printf("uline %d %d %a\n", c, l, (double)ULINE[c][l]);
  float FMEAN = 0.0f, FVAR = 0.0f;
  for (int32_t K = 1; K <= NVAR; ++K) {
    TBPASS(K);
    report_field("raw", K, &FMEAN, &FVAR);
    printf("raw %d seed %a\n", K, SEED);
    TRANSFORM(FMEAN, FVAR, K);
    report_field("trans", K, &FMEAN, &FVAR);
    printf("trans %d seed %a\n", K, SEED);
  }
  if (ICOND != 0) {
    if (NDATA == 0) die("a conditioned run needs data");
    float PIVPRD = 0.0f;
    CONDSIM(NDATA, &PIVPRD);
    if (PIVPRD == 0.0f) return 0;
    for (int32_t K = 1; K <= NVAR; ++K) report_field("cond", K, &FMEAN, &FVAR);
    if (ITEST > 0) TESTVALUES(NTEST);
    for (int32_t I = 1; I <= NVAR; ++I)
      for (int32_t J = I + 1; J <= NVAR; ++J) {
        int32_t S = NVAR + 1;
        for (int32_t r = 1; r <= NROW; ++r)
          for (int32_t c = 1; c <= NCOL; ++c) ZGRID[r][c][S] = (float)(X(ZGRID[r][c][I]) + X(ZGRID[r][c][J]));
        report_field("pair", S, &FMEAN, &FVAR);
      }
  }
  return 0;
}

/* -------------------------------------------------------------- self-test */

static int failures;

static void check(int ok, const char* what) {
  if (!ok) {
    ++failures;
    printf("FAIL %s\n", what);
  }
}

/* Fw.d as the report prints it, for the plain values of the check page. */
static void fmt_f52(float v, char out[6]) {
  char buf[16];
  if (fabsf(v) < 0.001f) v = 0.0f;
  if (!(fabsf(v) < 10.0f)) { memcpy(out, "*****", 6); return; }
  snprintf(buf, sizeof buf, "%4.2f", (double)fabsf(v)); /* d.dd */
  const char* digits = (buf[0] == '0') ? buf + 1 : buf;
  size_t n = strlen(digits) + (v < 0.0f ? 1u : 0u);
  size_t pad = n < 5 ? 5 - n : 0;
  memset(out, ' ', pad);
  out[pad] = '\0';
  if (v < 0.0f) strcat(out, "-");
  strncat(out, digits, 5 - strlen(out));
}

static void set_amat(int32_t n, const float* rows) {
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) AMAT[i][j] = rows[(i - 1) * n + (j - 1)];
}

/* Within two units in the last place of b. */
static int near(float a, float b) { return fabsf(a - b) <= 2.0f * (nextafterf(fabsf(b), INFINITY) - fabsf(b)); }

static int selftest(void) {
  /* Generator. */
  double s = 1.0;
  const double states[5] = {16807, 282475249, 1622650073, 984943658, 1144108930};
  const float values[5] = {7.826369E-06f, 0.1315378f, 0.7556053f, 0.4586501f, 0.5327672f};
  for (int i = 0; i < 5; ++i) {
    float u = UNIFORM(&s);
    check(s == states[i], "generator state from seed 1");
    check(fabsf(u - values[i]) <= 5e-7f * values[i] + 1e-12f, "generator value from seed 1");
  }
  s = 1.0;
  for (int i = 0; i < 10000; ++i) UNIFORM(&s);
  check(s == 1043618065.0, "state after 10000 calls");
  s = 2147483646.0;
  float u = UNIFORM(&s);
  check(s == 2147466840.0 && fabsf(u - 0.9999922f) < 1e-7f, "seed 2147483646");
  {
    double t = 2147483584.0;
    check((float)(X(t) * X(4.656612875E-10)) == 1.0f, "state 2147483584 gives 1.0");
    t = 2147483583.0;
    check((float)(X(t) * X(4.656612875E-10)) < 1.0f, "state 2147483583 below 1.0");
  }
  s = 0.0;
  check(UNIFORM(&s) == 0.0f && s == 0.0, "seed 0 is a fixed point");

  /* Line directions and the check page. */
  SETLINES();
  static const float table[15][3] = {
      {0.618034f, 1.0f, 1.618034f},   {1.0f, -1.618034f, 0.618034f}, {1.618034f, 0.618034f, -1.0f},
      {1.618034f, -0.618034f, 1.0f},  {0.618034f, -1.0f, -1.618034f}, {1.0f, 1.618034f, -0.618034f},
      {1.618034f, -0.618034f, -1.0f}, {-0.618034f, 1.0f, -1.618034f}, {1.0f, 1.618034f, 0.618034f},
      {0.618034f, 1.0f, -1.618034f},  {-1.0f, 1.618034f, 0.618034f},  {1.618034f, 0.618034f, 1.0f},
      {0.0f, 2.0f, 0.0f},             {0.0f, 0.0f, 2.0f},             {2.0f, 0.0f, 0.0f}};
  for (int l = 1; l <= 15; ++l)
    for (int c = 1; c <= 3; ++c) check(fabsf(ULINE[c][l] - table[l - 1][c - 1]) < 1e-6f, "direction table");
  check(ULINE[1][13] < 0.0f && ULINE[1][13] > -1e-7f, "X of direction 13 tiny negative");
  const char* lines[3] = {
      "  .62 1.00 1.62 1.62  .62 1.00 1.62 -.62 1.00  .62-1.00 1.62  .00  .00 2.00",
      " 1.00-1.62  .62 -.62-1.00 1.62 -.62 1.00 1.62 1.00 1.62  .62 2.00  .00  .00",
      " 1.62  .62-1.00 1.00-1.62 -.62-1.00-1.62  .62-1.62  .62 1.00  .00 2.00  .00"};
  for (int c = 1; c <= 3; ++c) {
    char text[80] = "";
    for (int l = 1; l <= 15; ++l) {
      char f[6];
      fmt_f52(ULINE[c][l], f);
      strcat(text, f);
    }
    check(strcmp(text, lines[c - 1]) == 0, "check page line");
  }
  int ncos[4] = {0, 0, 0, 0};
  for (int a = 1; a <= 15; ++a)
    for (int b = a + 1; b <= 15; ++b) {
      LD d = 0;
      for (int c = 1; c <= 3; ++c) d += X(ULINE[c][a]) * X(ULINE[c][b]);
      d = fabsl(d) / 4.0L;
      const LD want[4] = {0.0L, 0.309017L, 0.5L, 0.809017L};
      for (int k = 0; k < 4; ++k)
        if (fabsl(d - want[k]) < 1e-5L) ++ncos[k];
    }
  check(ncos[0] == 15 && ncos[1] == 30 && ncos[2] == 30 && ncos[3] == 30, "cosines between directions");

  /* Block inversion; the first case is the first use of RB. */
  float piv;
  NVAR = 2; IUNDER = 1;
  set_amat(2, (const float[]){4, 0, 0, 0});
  BLKINV(1, &piv);
  check(piv == 4.0f && AMAT[1][1] == 0.25f && AMAT[1][2] == 0.0f && AMAT[2][1] == 0.0f && AMAT[2][2] == 0.0f,
        "BLKINV 2 x 2 with an unsampled variable");
  IUNDER = 0;
  NVAR = 1;
  set_amat(2, (const float[]){0, 1, 1, 0});
  BLKINV(2, &piv);
  check(piv == -1.0f && AMAT[1][1] == 0.0f && AMAT[1][2] == 1.0f && AMAT[2][1] == 1.0f && AMAT[2][2] == 0.0f,
        "BLKINV exchange case");
  check(IPVROW[1] == 1 && IPVCOL[1] == 2, "BLKINV step 1 chooses block (1, 2)");
  set_amat(2, (const float[]){-3, 1, 1, 3});
  BLKINV(2, &piv);
  check(piv == -10.0f && near(AMAT[1][1], -0.3f) && near(AMAT[1][2], 0.1f) && near(AMAT[2][1], 0.1f) &&
            near(AMAT[2][2], 0.3f),
        "BLKINV equal traces");
  NVAR = 2;
  set_amat(2, (const float[]){2, 1, 1, 3});
  BLKINV(1, &piv);
  check(piv == 5.0f && near(AMAT[1][1], 0.6f) && near(AMAT[1][2], -0.2f) && near(AMAT[2][1], -0.2f) &&
            near(AMAT[2][2], 0.4f),
        "BLKINV one 2 x 2 block");
  printf("BLKINV 2x2: %a %a %a %a\n", (double)AMAT[1][1], (double)AMAT[1][2], (double)AMAT[2][1],
         (double)AMAT[2][2]);

  /* Block solve. */
  {
    Block P = {{0}}, B = {{0}}, S = {{0}};
    P[1][1] = 2; P[2][2] = 0; B[1][1] = 4; B[1][2] = 6; B[2][1] = 8; B[2][2] = 10;
    S[2][1] = 7; S[2][2] = 9;
    BLKSOL(P, B, S);
    check(S[1][1] == 2 && S[1][2] == 3 && S[2][1] == 7 && S[2][2] == 9, "BLKSOL zero second pivot");
    P[1][1] = 0; P[1][2] = 1; P[2][1] = 1; P[2][2] = 1;
    S[1][1] = 11; S[1][2] = 12;
    BLKSOL(P, B, S);
    check(S[1][1] == 11 && S[1][2] == 12 && S[2][1] == 8 && S[2][2] == 10, "BLKSOL zero first pivot");
  }

  /* Covariance models. */
  {
    VModel m = {1, 5, 10, 0, 1};
    VMODEL[1] = m;
    check(COVAR(0, 1) == 5.0f && COVAR(5, 1) == 1.25f && COVAR(10, 1) == 0.0f && COVAR(11, 1) == 0.0f,
          "COVAR values");
    check(fabsf(COVAR(0.001f, 1) - 3.9994f) < 1e-4f, "COVAR near the origin");
    VModel a = {0, 0, 0, 0, 2};
    a.ANIS = (float)(X(0.01745329f) * 0.0L);
    check(fabsf(ANISDIST(3, 4, &a) - 8.544f) < 1e-3f, "ANISDIST 0 degrees");
    a.ANIS = (float)(X(0.01745329f) * 90.0L);
    check(fabsf(ANISDIST(3, 4, &a) - 7.211f) < 1e-3f, "ANISDIST 90 degrees");
    a.ANIS = (float)(X(0.01745329f) * 45.0L);
    check(fabsf(ANISDIST(3, 4, &a) - 5.148f) < 1e-3f, "ANISDIST 45 degrees");
    VModel v1 = {0, 1, 10, 0, 1}, p1 = {0, 3, 10, 0, 1};
    VMODEL[1] = v1; VMODEL[2] = v1; PMODEL[1] = p1;
    check(CROSSCOV(0, 1, 1, 2) == 0.5f && fabsf(CROSSCOV(2, 1, 1, 2) - 0.352f) < 1e-6f, "CROSSCOV");
  }

  /* Turning-bands constants. */
  {
    NROW = 50; NCOL = 50;
    float sq = (float)(NROW * NROW + NCOL * NCOL);
    check(trunc_i(sqrtl(X(sq)) + 5.0L) == 75, "NGMAX 50 x 50");
    float RK = 5.0f;
    float C = (float)sqrtl(36.0L / ((X(RK) * 2.0L + 1.0L) * (X(RK) + 1.0L) * X(RK)));
    check(fabsf(C - 0.3302891f) < 1e-7f, "C for NR = 5");
  }

  printf(failures ? "selftest: %d failures\n" : "selftest: all checks passed\n", failures);
  return failures ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--selftest") == 0) return selftest();
  if (argc != 2) {
    fprintf(stderr, "usage: refsim FILE | refsim --selftest\n");
    return 2;
  }
  return run(argv[1]);
}
