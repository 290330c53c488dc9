# gstat's kriging of one case of krige_gstat_test.py, for comparison with
# `bandsim krige`:
#   Rscript krige_gstat.R CASE.dcf
# CASE.dcf (read.dcf) names, relative to its folder: samples (x, y, one
# column per variable, NA where a sample lacks it), points (x, y), model
# (one row per structure and pair of variables i <= j, 1-based: shape,
# range, ratio = range_minor / range, azimuth in degrees clockwise from
# north, i, j, sill), out; and gives variables (names, space-separated),
# type (simple or ordinary), means (simple kriging's, space-separated),
# nmax and maxdist (Inf for a unique neighbourhood), omax (at most this
# many samples per quadrant; 0: no limit).
# Writes out: x, y, then NAME_estimate, NAME_variance per variable, from
# gstat's NAME.pred and NAME.var, with 17 significant digits.
suppressPackageStartupMessages({
  library(sp)
  library(gstat)
})

args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 1)
case <- as.list(read.dcf(args[1])[1, ])
dir <- dirname(args[1])
samples <- read.csv(file.path(dir, case$samples))
points <- read.csv(file.path(dir, case$points))
model <- read.csv(file.path(dir, case$model), stringsAsFactors = FALSE)
vars <- strsplit(case$variables, " ")[[1]]
simple <- case$type == "simple"
means <- if (simple) as.numeric(strsplit(case$means, " ")[[1]]) else NULL
nmax <- as.numeric(case$nmax)
maxdist <- as.numeric(case$maxdist)
omax <- as.numeric(case$omax)

shapes <- c(nugget = "Nug", spherical = "Sph", exponential = "Exp", gaussian = "Gau")

# The direct or cross variogram model of variables i and j: one vgm
# structure per structure of the model, the anisotropy as gstat's
# anis = c(azimuth, range_minor / range).
vgm_of <- function(i, j) {
  rows <- model[model$i == min(i, j) & model$j == max(i, j), ]
  m <- NULL
  for (r in seq_len(nrow(rows))) {
    shape <- shapes[[rows$shape[r]]]
    range <- if (shape == "Nug") 0 else rows$range[r]
    anis <- c(rows$azimuth[r], rows$ratio[r])
    m <- if (is.null(m)) {
      vgm(rows$sill[r], shape, range, anis = anis)
    } else {
      vgm(rows$sill[r], shape, range, anis = anis, add.to = m)
    }
  }
  m
}

g <- NULL
for (v in seq_along(vars)) {
  d <- samples[!is.na(samples[[vars[v]]]), c("x", "y", vars[v])]
  coordinates(d) <- ~ x + y
  a <- list(g = g, id = vars[v], formula = as.formula(paste(vars[v], "~ 1")), data = d, model = vgm_of(v, v),
            nmax = nmax, maxdist = maxdist, omax = omax)
  if (simple) a$beta <- means[v]
  g <- do.call(gstat, a)
}
if (length(vars) > 1) {
  for (v in 1:(length(vars) - 1)) {
    for (w in (v + 1):length(vars)) g <- gstat(g, id = c(vars[v], vars[w]), model = vgm_of(v, w))
  }
}

at <- points
coordinates(at) <- ~ x + y
p <- as.data.frame(predict(g, at, debug.level = 0))
g17 <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
out <- data.frame(x = g17(points$x), y = g17(points$y))
for (v in vars) {
  out[[paste0(v, "_estimate")]] <- g17(p[[paste0(v, ".pred")]])
  out[[paste0(v, "_variance")]] <- g17(p[[paste0(v, ".var")]])
}
write.csv(out, file.path(dir, case$out), row.names = FALSE, quote = FALSE)
