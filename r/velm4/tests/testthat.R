library(testthat)
library(velm4)

test_check("velm4")
