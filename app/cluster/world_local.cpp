#include "app/cluster/world.h"

namespace velm4::cluster {

std::unique_ptr<Communicator> join_world(int&, char**&) { return std::make_unique<SingleProcess>(); }

}  // namespace velm4::cluster
