\name{velm4.test}
\alias{velm4.test}
\alias{tidy.velm4_test}
\title{Are two time series realisations of the same process?}
\description{
The two-sample test of velm4: each series is embedded in delay vectors,
grouped into blocks, and the two delay-vector distributions are compared
with a Gaussian kernel; the statistic \code{S = Q / SIGMA} gets a
block-permutation p-value. The numbers are those of \code{velm4 test}.
}
\usage{
velm4.test(x, y, delay = 1, dim = 3, block = "auto", gap = "auto",
           bandwidth = "auto", diff = FALSE, arithmetic = "double",
           permutations = 999, seed = 12345, kernel = "auto", threads = NULL)
\method{tidy}{velm4_test}(x, ...)
}
\arguments{
  \item{x, y}{numeric vectors or \code{ts} objects (no \code{NA}).}
  \item{delay, dim}{the delay vectors: \code{dim} components, \code{delay} apart.}
  \item{block}{delay vectors per block, or \code{"auto"} (from the series' memory, Politis-White).}
  \item{gap}{delay vectors dropped between blocks, or \code{"auto"} (\code{(dim - 1) * delay}).}
  \item{bandwidth}{the kernel's bandwidth on the jointly standardised series, \code{"median"} (the median
    heuristic) or \code{"auto"} (the max-z test over 0.3 and 0.6 times the median).}
  \item{diff}{test the first differences of both series.}
  \item{arithmetic}{\code{"double"}, or \code{"classic"} (single precision).}
  \item{permutations}{block relabellings for the permutation p-value (0: none, the asymptotic one).}
  \item{seed}{the seed of the relabellings (and of the random features).}
  \item{kernel}{\code{"exact"} (every pair of delay vectors), \code{"features"} or \code{"features:D"}
    (\code{D} random Fourier features, 256 by default: time linear in the length; double arithmetic),
    or \code{"auto"} (exact while it is cheap, features beyond; \code{velm4$design} says which and why).}
  \item{threads}{CPUs to use (\code{NULL}: all this process may use).}
  \item{...}{not used.}
}
\value{
An object of class \code{htest} (and \code{velm4_test}): \code{statistic} (\code{S}), \code{p.value}
(the permutation p-value, or the asymptotic one without relabellings; \code{NA} when there is none),
\code{parameter} (a list: the design used, the chosen block included; for
\code{bandwidth = "auto"} its bandwidth is the median one),
\code{estimate} (\code{Q}, \code{QXX}, \code{QYY}, \code{QXY}, \code{SIGMA}),
\code{method}, \code{data.name}, \code{alternative}, and \code{velm4}, the
whole result with the fields of \code{velm4 test --json}. Errors are R
errors with the command line's message; warnings are R warnings. An
interrupt (Ctrl-C) stops a long test, as an R interrupt that
\code{tryCatch(..., interrupt = )} catches.

\code{tidy()} (of the packages \pkg{broom} and \pkg{generics}) gives the
result as one row: \code{estimate} (\code{Q}), \code{statistic} (\code{S}),
\code{p.value}, \code{qxx}, \code{qyy}, \code{qxy}, \code{sigma}, the
parameters (\code{delay}, \code{dim}, \code{block}, \code{gap},
\code{bandwidth}, \code{permutations}), \code{method} and
\code{alternative}; a tibble where \pkg{tibble} is installed.
}
\examples{
set.seed(1)
x <- arima.sim(list(ar = 0.5), n = 400)
y <- rnorm(400)
velm4.test(x, y, permutations = 199)
}
