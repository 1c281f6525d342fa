\name{velm4.grid}
\alias{velm4.grid}
\title{A grid of study designs}
\description{
The designs of a data frame, one row each, as \code{velm4 study --grid}:
a column a row leaves \code{NA} (or the data frame leaves out) takes the
value given in \code{...}, then the default.
}
\usage{
velm4.grid(designs, alpha = c(0.05, 0.01), threads = NULL, ...)
}
\arguments{
  \item{designs}{a data frame whose columns are design keys (\code{nobs}, \code{nobs1}, \code{nobs2},
    \code{reps}, \code{seed}, \code{delay}, \code{dim}, \code{block}, \code{gap}, \code{bandwidth},
    \code{arithmetic}, \code{x}, \code{y}, \code{permutations}, \code{diff}).}
  \item{alpha}{the levels of the rejection rates.}
  \item{threads}{CPUs to use (\code{NULL}: all this process may use).}
  \item{...}{values for the keys a design leaves out.}
}
\value{
A data frame with the columns of \code{grid.csv}: the design's parameters,
the means and standard deviations of \code{Q}, \code{SIGMA} and \code{S},
and every rejection rate with its standard error.
}
\examples{
g <- velm4.grid(data.frame(nobs = c(100, 200), y = "logistic:4"), reps = 50)
g[, c("nobs1", "y", "rate_1.645")]
}
