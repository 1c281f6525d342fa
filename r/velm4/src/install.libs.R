# R's own step (copy the shared object and its symbol table into the
# library), then the build products are removed: installed from a checkout,
# src/ is the checkout's folder, and its objects would otherwise stay there,
# stale for the next build, which knows no header dependencies.
files <- Sys.glob(paste0("*", SHLIB_EXT))
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
file.copy(files, dest, overwrite = TRUE)
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)
unlink(c(files, "symbols.rds", Sys.glob("*.o"), "obj"), recursive = TRUE)
