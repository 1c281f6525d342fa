#pragma once

// The processes of this run. In a build with VELM4_MPI started by mpirun or
// srun, the MPI job (MPI is initialised here and finalised when the object
// goes); otherwise, and always in the plain build, one process. This and
// world_mpi.cpp are the only places that know about MPI.

#include <memory>
#include <string>

#include "velm4/communicator.h"

namespace velm4::cluster {

std::unique_ptr<Communicator> join_world(int& argc, char**& argv);

// What this build does with processes, for --version: "MPI (...)" or "one
// process (a build without MPI)".
const char* build_kind();

// Whether this build can join an MPI job.
bool has_mpi();

// A process started as one of several tasks (mpirun's, or an srun step's)
// whose world nevertheless has one process: why it must not run (empty
// otherwise), and whether it is the first task, which alone says so.
struct LoneTask {
  std::string message;
  bool speaks = false;
};
LoneTask lone_task(int world_size);

}  // namespace velm4::cluster
