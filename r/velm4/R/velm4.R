# The R face of velm4: the options as the command line types them go to
# the library; the results come back as an htest, a data frame, a table.

.text <- function(name, value) {
  if (is.logical(value) && length(value) == 1 && !is.na(value)) return(if (value) "true" else "false")
  if (is.numeric(value) && length(value) == 1 && !is.na(value)) {
    if (value == round(value) && abs(value) < 2^53) return(format(value, scientific = FALSE, trim = TRUE))
    return(sprintf("%.17g", value))
  }
  if (is.character(value) && length(value) == 1 && !is.na(value)) return(value)
  stop(name, ": ", deparse(value), " is neither a number nor a string", call. = FALSE)
}

.options <- function(...) {
  values <- list(...)
  values <- values[!vapply(values, is.null, logical(1))]
  stats::setNames(vapply(names(values), function(k) .text(k, values[[k]]), character(1)), names(values))
}

# NULL: every CPU this process may use (-1 tells the library so).
.threads <- function(threads) {
  if (is.null(threads)) return(-1L)
  if (!is.numeric(threads) || length(threads) != 1 || is.na(threads) || threads != round(threads) ||
      threads < 1 || threads > 4096) {
    stop("threads: ", deparse(threads), " is not a whole number of CPUs in 1 ... 4096 (or NULL: all this process ",
         "may use)", call. = FALSE)
  }
  as.integer(threads)
}

# The library's messages name the command line's options ("--gap auto",
# "--diff"); an R user reads them as this package's arguments.
.in_r_terms <- function(message) {
  message <- gsub("--([a-z]+) (auto|median|double|classic|exact|features(:[A-Z0-9]+)?)\\b", "\\1 = \"\\2\"", message,
                  perl = TRUE)
  message <- gsub("--([a-z]+) (-?[0-9][0-9.e+-]*)", "\\1 = \\2", message, perl = TRUE)
  message <- gsub("--diff\\b", "diff = TRUE", message, perl = TRUE)
  gsub("--([a-z]+)", "\\1", message, perl = TRUE)
}

# The library's call, its errors in the package's terms.
.call <- function(expr) {
  tryCatch(expr, error = function(e) stop(.in_r_terms(conditionMessage(e)), call. = FALSE))
}

.series <- function(v, name) {
  if (!is.numeric(v) || !is.null(dim(v)) && length(dim(v)) > 1 && min(dim(v)) > 1) {
    stop(name, " must be a numeric vector or a ts object", call. = FALSE)
  }
  as.numeric(v)
}

.warn <- function(found) {
  for (w in found) warning(.in_r_terms(w$message), call. = FALSE)
}

# The aggregated bandwidths as the multiples of the median the library
# chose them at ("0.3, 0.6").
.multiples <- function(r) {
  m <- vapply(r$bandwidths, function(b) b$bandwidth, numeric(1)) / r$design$median_bandwidth
  paste(signif(m, 2), collapse = ", ")
}

#' @export
velm4.test <- function(x, y, delay = 1, dim = 3, block = "auto", gap = "auto", bandwidth = "auto", diff = FALSE,
                       arithmetic = "double", permutations = 999, seed = 12345, kernel = "auto", threads = NULL) {
  data.name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  options <- .options(delay = delay, dim = dim, block = block, gap = gap, bandwidth = bandwidth, diff = diff,
                      arithmetic = arithmetic, permutations = permutations, seed = seed, kernel = kernel)
  r <- .call(velm4_test_cpp(.series(x, "x"), .series(y, "y"), options, .threads(threads)))
  .warn(r$warnings)
  d <- r$design
  pvalue <- if (is.null(r$p_permutation)) r$p_asymptotic else r$p_permutation
  structure(list(
    statistic = c(S = r$s),
    # A list, so that print() shows each value in its own format.
    parameter = list(delay = d$delay, dim = d$dim, block = d$block, gap = d$gap,
                     bandwidth = if (is.character(d$bandwidth)) d$median_bandwidth else d$bandwidth,
                     permutations = d$permutations),
    p.value = if (is.null(pvalue)) NA_real_ else pvalue,
    estimate = c(Q = r$q, QXX = r$qxx, QYY = r$qyy, QXY = r$qxy, SIGMA = r$sigma),
    null.value = c(Q = 0),
    alternative = "greater",
    # The bandwidths first: what comes after may say why there is no p-value.
    method = paste0("velm4 two-sample test for time series (",
      if (identical(d$bandwidth, "auto")) paste0("bandwidths ", .multiples(r), " x the median; ") else "",
      if (!is.null(r$p_permutation)) paste(r$permutations, "block relabellings") else
      if (!is.null(r$p_asymptotic)) "asymptotic p-value" else
      "no p-value: the best of several bandwidths has no normal law; give permutations", ")"),
    data.name = data.name,
    velm4 = r
  ), class = c("velm4_test", "htest"))
}

# broom's tidy() of an htest numbers several estimates estimate1,
# estimate2, ... (and says so for several parameters): this test's one row
# names each column. Registered with generics' tidy(), which broom's is,
# when generics is loaded; a tibble where tibble is installed (it is with
# broom), a data frame otherwise.
tidy.velm4_test <- function(x, ...) {
  e <- x$estimate
  parameter <- lapply(x$parameter, function(v) if (is.null(v)) NA_real_ else v)
  row <- c(list(estimate = e[["Q"]], statistic = x$statistic[["S"]], p.value = x$p.value, qxx = e[["QXX"]],
                qyy = e[["QYY"]], qxy = e[["QXY"]], sigma = e[["SIGMA"]]),
           parameter, list(method = x$method, alternative = x$alternative))
  out <- as.data.frame(row, stringsAsFactors = FALSE)
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(out) else out
}

#' @export
velm4.study <- function(reps = 1000, nobs = NULL, x = "uniform", y = "uniform", nobs1 = NULL, nobs2 = NULL,
                        delay = 1, dim = 3, block = 10, gap = 0, bandwidth = 0.5, diff = FALSE,
                        arithmetic = "classic", permutations = 0, seed = 12345, alpha = c(0.05, 0.01),
                        kernel = "exact", threads = NULL) {
  # (nobs with nobs1 or nobs2 is refused, as the command line refuses it.)
  options <- .options(reps = reps, nobs = nobs, nobs1 = nobs1, nobs2 = nobs2, x = x, y = y, delay = delay,
                      dim = dim, block = block, gap = gap, bandwidth = bandwidth, diff = diff,
                      arithmetic = arithmetic, permutations = permutations, seed = seed, kernel = kernel)
  r <- .call(velm4_study_cpp(options, as.numeric(alpha), .threads(threads)))
  .warn(r$summary$warnings)
  out <- as.data.frame(r$columns)
  attr(out, "summary") <- r$summary
  class(out) <- c("velm4_study", "data.frame")
  out
}

#' @export
summary.velm4_study <- function(object, ...) structure(attr(object, "summary"), class = "summary.velm4_study")

#' @export
print.summary.velm4_study <- function(x, ...) {
  d <- x$design
  cat(sprintf("velm4 study: %g replications, X %s (%g values), Y %s (%g values)\n", x$reps, d$x, d$nobs1, d$y, d$nobs2))
  cat(sprintf("delay %g, dim %g, block %s, gap %g, bandwidth %s, %s arithmetic, %g permutations\n\n", d$delay, d$dim,
              format(d$block), d$gap, format(d$bandwidth), d$arithmetic, d$permutations))
  m <- cbind(mean = unlist(x$mean), sd = unlist(x$sd))
  print(m)
  cat("\nrejection rate of the one-sided test (S above the threshold):\n")
  print(cbind(rate = unlist(x$rate), se = unlist(x$rate_se)))
  if (!is.null(x$perm_rate)) {
    cat("rejection rate of the block-permutation test:\n")
    print(cbind(rate = unlist(x$perm_rate), se = unlist(x$perm_rate_se)))
  }
  invisible(x)
}

#' @export
velm4.grid <- function(designs, alpha = c(0.05, 0.01), threads = NULL, ...) {
  if (!is.data.frame(designs)) stop("designs must be a data frame of designs, one row each", call. = FALSE)
  lines <- lapply(seq_len(nrow(designs)), function(i) {
    row <- as.list(designs[i, , drop = FALSE])
    row <- row[!vapply(row, function(v) length(v) == 0 || is.na(v), logical(1))]
    if (length(row) == 0) return(stats::setNames(character(0), character(0)))
    do.call(.options, lapply(row, function(v) if (is.factor(v)) as.character(v) else v))
  })
  common <- .options(...)
  if (length(common) == 0) common <- stats::setNames(character(0), character(0))
  r <- .call(velm4_grid_cpp(lines, common, as.numeric(alpha), .threads(threads)))
  for (w in r$warnings) warning(.in_r_terms(w), call. = FALSE)
  columns <- lapply(seq_along(r$columns), function(k) {
    values <- lapply(r$rows, function(row) row[[k]])
    if (any(vapply(values, is.character, logical(1)))) {
      return(vapply(values, function(v) if (is.null(v)) NA_character_ else as.character(v), character(1)))
    }
    if (all(vapply(values, is.logical, logical(1)))) return(unlist(values))
    vapply(values, function(v) if (is.null(v)) NA_real_ else as.numeric(v), numeric(1))
  })
  stats::setNames(as.data.frame(columns, stringsAsFactors = FALSE, col.names = r$columns, check.names = FALSE),
                  r$columns)
}
