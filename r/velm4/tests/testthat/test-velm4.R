# The package against the command line (when VELM4_BINARY names it): the
# same JSON and CSV; and what an R user expects: ts input, htest, R errors
# and warnings, an interrupt.

cli <- Sys.getenv("VELM4_BINARY")

run_cli <- function(...) {
  out <- system2(cli, c(...), stdout = TRUE, stderr = FALSE)
  velm4:::velm4_parse_json(paste(out, collapse = "\n"))
}

series <- function() {
  set.seed(11)
  list(a = as.numeric(arima.sim(list(ar = 0.6), n = 600)), b = rnorm(600))
}

test_that("velm4.test gives the command line's JSON, both arithmetics", {
  skip_if(cli == "", "VELM4_BINARY names no command line")
  s <- series()
  file <- tempfile(fileext = ".csv")
  # As write.csv lays it out (quoted names, row names), with every digit.
  writeLines(c('"","a","b"', sprintf('"%d",%.17g,%.17g', seq_along(s$a), s$a, s$b)), file)
  cases <- list(list(), list(arithmetic = "classic", block = 10, gap = 0, bandwidth = 0.5),
                list(bandwidth = "median", permutations = 199, diff = TRUE),
                list(kernel = "features:64", permutations = 99))
  for (opts in cases) {
    args <- unlist(lapply(names(opts), function(k) {
      if (k == "diff") "--diff" else c(paste0("--", k), format(opts[[k]]))
    }))
    expected <- run_cli("test", paste0(file, ":a"), paste0(file, ":b"), args, "--json", "-")
    r <- suppressWarnings(do.call(velm4.test, c(list(s$a, s$b), opts)))
    got <- r$velm4
    for (k in setdiff(names(expected), c("x", "y"))) expect_identical(got[[k]], expected[[k]], info = k)
    for (k in c("mean", "sd", "lag1", "left_out")) expect_identical(got$x[[k]], expected$x[[k]], info = k)
    expect_identical(unname(r$statistic), expected$s)
    expect_identical(r$p.value, if (is.null(expected$p_permutation)) expected$p_asymptotic else expected$p_permutation)
  }
})

test_that("a ts object is its values, and the result is an htest", {
  s <- series()
  r <- velm4.test(ts(s$a, frequency = 12), s$b, permutations = 99)
  expect_s3_class(r, "htest")
  expect_identical(r$velm4, velm4.test(s$a, s$b, permutations = 99)$velm4)
  expect_named(r$estimate, c("Q", "QXX", "QYY", "QXY", "SIGMA"))
  expect_identical(names(r$statistic), "S")
  expect_true(r$parameter[["block"]] >= 10)
  expect_match(r$data.name, "ts\\(s\\$a")
  expect_output(print(r), "velm4 two-sample test for time series")
})

test_that("velm4.study gives the command line's CSV", {
  skip_if(cli == "", "VELM4_BINARY names no command line")
  for (arithmetic in c("classic", "double")) {
    file <- tempfile(fileext = ".csv")
    system2(cli, c("study", "--reps", "30", "--nobs", "150", "--y", "ar1:0.4", "--gap", "auto", "--permutations",
                   "19", "--arithmetic", arithmetic, "--csv", file, "--quiet"), stderr = FALSE)
    expected <- read.csv(file)
    s <- suppressWarnings(velm4.study(reps = 30, nobs = 150, y = "ar1:0.4", gap = "auto", permutations = 19,
                                      arithmetic = arithmetic))
    for (k in names(expected)) {
      # The CSV's shortest decimals read back to the values (floats in the
      # classic arithmetic).
      if (arithmetic == "classic" && k %in% c("q", "qxx", "qyy", "qxy", "sigma", "s")) {
        expect_equal(s[[k]], expected[[k]], tolerance = 1e-7, info = k)
      } else {
        expect_identical(as.numeric(s[[k]]), as.numeric(expected[[k]]), info = k)
      }
    }
    expect_identical(attr(s, "summary")$design$arithmetic, arithmetic)
  }
  expect_output(print(summary(velm4.study(reps = 20))), "rejection rate of the one-sided test")
})

test_that("velm4.grid gives the rows of grid.csv", {
  g <- velm4.grid(data.frame(nobs = c(100, 200), y = c("uniform", "logistic:4")), reps = 20)
  expect_identical(nrow(g), 2L)
  expect_identical(g$nobs1, c(100, 200))
  expect_identical(g$y, c("uniform", "logistic:4"))
  expect_true(all(is.na(g$perm_rate_0.05)))
})

test_that("errors are R errors with the command line's message, warnings R warnings", {
  s <- series()
  expect_error(velm4.test(s$a, s$b, block = "ten"), 'block: "ten" is neither a count of delay vectors nor auto')
  expect_error(velm4.test(c(s$a[1:3], NA, s$a[5:600]), s$b), "x\\[4\\]: a missing value \\(NA\\) inside the series")
  expect_error(velm4.test(s$a, s$b[1:5]), "y has 5 values, fewer than the")
  expect_error(velm4.test(s$a, s$b, block = list(1)), "block: .* is neither a number nor a string")
  expect_error(velm4.study(y = "gauss"), "unknown process 'gauss'")
  expect_error(velm4.study(reps = 5, y = "logistic:2"), "replication 1 \\(seed 12346\\): logistic:2")
  # In the package's terms, not the command line's.
  expect_warning(velm4.test(s$a, s$b, gap = 0, permutations = 99),
                 '^gap = 0: consecutive blocks share observations.*; gap = "auto" removes that$')
  expect_warning(velm4.grid(data.frame(permutations = c(0, 9)), reps = 5), "design 2: gap = 0: consecutive blocks")
  long <- rnorm(3e5)
  expect_error(velm4.test(long, long, kernel = "features:4096", block = 5, bandwidth = 0.5),
               'use longer blocks \\(block\\) or fewer features \\(kernel = "features:D"\\)$')
  expect_error(velm4.test(long, long, kernel = "exact", block = 1, gap = 0, bandwidth = 0.5),
               'use the features kernel \\(kernel = "features"\\), longer blocks \\(block\\) or no permutations \\(permutations = 0\\)$')
})

test_that("arguments are checked as an R user expects", {
  s <- series()
  bad_threads <- list(0, NA, "a", 1.5, c(2, 3), -1)
  for (t in bad_threads) {
    expect_error(velm4.test(s$a, s$b, permutations = 0, threads = t), "^threads: .* is not a whole number of CPUs",
                 info = deparse(t))
  }
  expect_error(velm4.study(reps = 5, threads = 0), "^threads: 0 is not a whole number")
  expect_error(velm4.grid(data.frame(nobs = 100), reps = 5, threads = NA), "^threads: NA is not a whole number")
  # nobs sets both lengths, as on the command line: not with nobs1 or nobs2.
  expect_error(velm4.study(reps = 5, nobs = 100, nobs1 = 50), "^nobs: sets both lengths: it goes without nobs1 and nobs2")
  expect_identical(attr(suppressWarnings(velm4.study(reps = 5, nobs1 = 50)), "summary")$design$nobs2, 100)
  expect_silent(suppressWarnings(velm4.test(s$a, s$b, permutations = 0, bandwidth = 0.5, threads = 2)))
  # Without relabellings, the print says which p-value there is, or that
  # there is none.
  none <- suppressWarnings(velm4.test(s$a, s$b, permutations = 0))
  expect_true(is.na(none$p.value))
  expect_match(none$method, "no p-value: the best of several bandwidths has no normal law; give permutations")
  one <- suppressWarnings(velm4.test(s$a, s$b, permutations = 0, bandwidth = 0.5))
  expect_false(is.na(one$p.value))
  expect_match(one$method, "asymptotic p-value")
})

test_that("the package has its help page", {
  expect_true(file.exists(system.file("help", "AnIndex", package = "velm4")))
  index <- readLines(system.file("help", "AnIndex", package = "velm4"))
  expect_true(any(startsWith(index, "velm4\t")))
  expect_true(any(startsWith(index, "velm4-package\t")))
})

test_that("an interrupt stops a long study", {
  skip_on_os("windows")
  rscript <- file.path(R.home("bin"), "Rscript")
  code <- paste0("library(velm4, lib.loc = '", dirname(system.file(package = "velm4")), "'); cat('started\\n'); ",
                 "r <- tryCatch(velm4.study(reps = 1e6, nobs = 400, threads = 1), interrupt = function(e) 'stopped'); ",
                 "cat(r, '\\n'); quit(status = 3)")
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  shell <- sprintf("'%s' '%s' & p=$!; sleep 3; kill -INT $p; wait $p; echo status $?", rscript, script)
  started <- Sys.time()
  out <- system2("sh", c("-c", shQuote(shell)), stdout = TRUE)
  expect_true(as.numeric(difftime(Sys.time(), started, units = "secs")) < 10)
  expect_identical(out, c("started", "stopped ", "status 3"))
})

test_that("an interrupt stops a long test, and the next test runs", {
  skip_on_os("windows")
  set.seed(5)
  x <- rnorm(2e5)
  y <- rnorm(2e5)
  opts <- list(kernel = "exact", block = 40, bandwidth = 0.5, permutations = 0, threads = 1)
  short <- function() do.call(velm4.test, c(list(x[1:2e4], y[1:2e4]), opts))
  took_short <- system.time(before <- short())[["elapsed"]]
  # The signal comes from another process a second on, as a terminal's
  # Ctrl-C would, while this one computes a test of 100 times the short
  # one's work (R itself sees an interrupt in R code: it must come in the
  # library's).
  system2("sh", c("-c", shQuote(sprintf("sleep 1; kill -INT %d", Sys.getpid()))), wait = FALSE)
  started <- Sys.time()
  r <- tryCatch(do.call(velm4.test, c(list(x, y), opts)), interrupt = function(e) "stopped")
  took <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  expect_identical(r, "stopped")
  expect_gt(took, 0.5)
  expect_lt(took, 1 + 1 + 10 * took_short)
  expect_identical(short()$velm4, before$velm4)
})

test_that("broom's tidy() gives one row with named columns", {
  skip_if_not_installed("broom")
  s <- series()
  for (permutations in c(99, 0)) {
    r <- suppressWarnings(velm4.test(s$a, s$b, permutations = permutations, bandwidth = 0.5))
    t <- expect_silent(broom::tidy(r))
    expect_s3_class(t, "tbl_df")
    expect_identical(nrow(t), 1L)
    expect_named(t, c("estimate", "statistic", "p.value", "qxx", "qyy", "qxy", "sigma", "delay", "dim", "block",
                      "gap", "bandwidth", "permutations", "method", "alternative"))
    expect_identical(c(t$estimate, t$statistic, t$p.value, t$sigma), c(r$velm4$q, r$velm4$s, r$p.value, r$velm4$sigma))
    expect_identical(t$block, r$velm4$design$block)
    expect_identical(t$permutations, permutations)
    expect_identical(broom::glance(r), t)
  }
})

test_that("the package is the command line's version", {
  skip_if(cli == "", "VELM4_BINARY names no command line")
  expect_identical(paste("velm4", as.character(packageVersion("velm4"))), system2(cli, "--version", stdout = TRUE)[1])
})
