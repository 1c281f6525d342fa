\name{velm4-package}
\alias{velm4-package}
\alias{velm4}
\docType{package}
\title{velm4: are two time series realisations of the same process?}
\description{
The two-sample test of \code{velm4} for time series: each series is
embedded in delay vectors (\code{dim} values, \code{delay} apart), grouped
into blocks, and the two delay-vector distributions are compared with a
Gaussian kernel. The statistic \code{Q = QXX + QYY - 2 QXY} is
standardised by its estimated standard deviation into \code{S}, and a
block-permutation p-value says how unusual \code{S} is for series of one
process. The computation is the \code{velm4} C++ library, with the numbers
of its command line (\code{velm4 test}, \code{velm4 study}) wherever both
run the same vector code: on x86-64 every vector unit gives the same bits;
on another architecture the numbers are those of the command line built
there.
}
\details{
\itemize{
  \item \code{\link{velm4.test}}: the test on two series, as an \code{htest}.
  \item \code{\link{velm4.study}}: a Monte Carlo study of the size or the
    power of a design, its replications as a data frame.
  \item \code{\link{velm4.grid}}: a grid of designs, one row of results each.
}
Errors are R errors and warnings R warnings, their texts naming the
functions' arguments; \code{threads} (a whole number, or \code{NULL} for
every CPU this process may use) sets the CPUs, and the result does not
depend on it. An interrupt (Ctrl-C) stops a long test or study. \code{broom::tidy()} gives a
test's result as one row.
}
\examples{
x <- as.numeric(arima.sim(list(ar = 0.5), n = 300))
y <- rnorm(300)
velm4.test(x, y, permutations = 99, threads = 1)
}
\keyword{package}
\keyword{htest}
