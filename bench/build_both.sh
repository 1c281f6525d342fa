# Sourced by the bench scripts from the project root: builds velm4 as the
# run preset does (build/run/app/velm4) and the straightforward build it is
# measured against (build/straight/app/velm4: the pairwise kernel, the
# platform's exp, -O2).
cmake --preset run >/dev/null
cmake --build --preset run --target velm4-cli >/dev/null
cmake -S . -B build/straight -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DVELM4_STRAIGHTFORWARD=ON \
  -DVELM4_TESTS=OFF -DVELM4_BENCH=OFF >/dev/null
cmake --build build/straight --target velm4-cli >/dev/null
