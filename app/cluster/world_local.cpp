#include "app/cluster/world.h"

namespace velm4::cluster {

std::unique_ptr<Communicator> join_world(int&, char**&) { return std::make_unique<SingleProcess>(); }

bool has_mpi() { return false; }

const char* build_kind() { return "one process (a build without MPI; -DVELM4_MPI=ON makes an MPI program)"; }

}  // namespace velm4::cluster
