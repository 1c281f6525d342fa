\name{velm4.study}
\alias{velm4.study}
\alias{summary.velm4_study}
\alias{print.summary.velm4_study}
\title{A Monte Carlo study of a design of the test}
\description{
The size (both series from one process) or the power (different ones) of
the test for any design, as \code{velm4 study}: replication \code{k} draws
its series from the seed \code{seed + k}.
}
\usage{
velm4.study(reps = 1000, nobs = NULL, x = "uniform", y = "uniform",
            nobs1 = NULL, nobs2 = NULL, delay = 1, dim = 3, block = 10,
            gap = 0, bandwidth = 0.5, diff = FALSE, arithmetic = "classic",
            permutations = 0, seed = 12345, alpha = c(0.05, 0.01),
            kernel = "exact", threads = NULL)
\method{summary}{velm4_study}(object, ...)
\method{print}{summary.velm4_study}(x, ...)
}
\arguments{
  \item{reps}{replications.}
  \item{nobs, nobs1, nobs2}{the length of both series, or of each (100 each
    by default); nobs goes without nobs1 and nobs2.}
  \item{x, y}{for \code{velm4.study}, the processes: \code{"uniform"}, \code{"normal"},
    \code{"normal:MEAN,SD"}, \code{"ar1:PHI"}, \code{"logistic:R"}, \code{"henon:A,B"},
    \code{"garch:OMEGA,ALPHA,BETA"}, \code{"arfima:D"}, \code{"sar:PHI,PERIOD"},
    \code{"tar:PHI_LOW,PHI_HIGH"}, \code{"t:NU"}, \code{"laplace:MEAN,B"}, \code{"ar2:PHI1,PHI2"}, any of them followed by
    \code{"+shift:SIZE@FRACTION"} (\code{SIZE} added from \code{FRACTION} of the series on);
    for the print method, the summary.}
  \item{delay, dim, block, gap, bandwidth, diff, arithmetic, permutations, kernel}{as for
    \code{\link{velm4.test}}, with the classic defaults; \code{block = "auto"} and
    \code{bandwidth = "median"} or \code{"auto"} choose each replication's own.}
  \item{seed}{replication \code{k} is seeded with \code{seed + k}.}
  \item{alpha}{the levels of the rejection rates.}
  \item{threads}{CPUs to use (\code{NULL}: all this process may use).}
  \item{object}{a study.}
  \item{...}{unused.}
}
\value{
A data frame with the columns of the study's CSV (\code{rep}, \code{seed},
\code{q}, \code{qxx}, \code{qyy}, \code{qxy}, \code{sigma}, \code{s}, and
\code{p_perm}, \code{block}, \code{bandwidth} where the design has them),
the study's JSON summary as its attribute \code{"summary"} (what
\code{summary()} shows). Ctrl-C interrupts a long study.
}
\examples{
s <- velm4.study(reps = 100, nobs = 200, y = "logistic:4")
mean(s$s > 1.645)
summary(s)
}
