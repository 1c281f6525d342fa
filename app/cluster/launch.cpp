// A process that a launcher started as one of several tasks but that is
// alone in its world: Slurm's srun without an MPI plugin (its default,
// --mpi=none) starts the MPI build as that many separate one-process
// programs, and srun or mpirun start the plain build so. Each would run the
// whole command by itself into the same files.
#include <cstdlib>
#include <string>

#include "app/cluster/world.h"

namespace velm4::cluster {
namespace {

// The launcher's count of tasks: mpirun's, or that of the srun step this
// process is a task of (a batch script's own environment has SLURM_NTASKS
// for the whole job but no step, and runs one process).
struct Tasks {
  const char* variable = nullptr;
  long count = 1;
  long rank = 0;
};

long number(const char* name, long otherwise) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return otherwise;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return *end == '\0' ? n : otherwise;
}

Tasks launcher_tasks() {
  if (std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr) {
    return {"OMPI_COMM_WORLD_SIZE", number("OMPI_COMM_WORLD_SIZE", 1), number("OMPI_COMM_WORLD_RANK", 0)};
  }
  if (std::getenv("SLURM_STEP_NUM_TASKS") != nullptr) {
    return {"SLURM_STEP_NUM_TASKS", number("SLURM_STEP_NUM_TASKS", 1), number("SLURM_PROCID", 0)};
  }
  return {};
}

}  // namespace

LoneTask lone_task(int world_size) {
  const Tasks t = launcher_tasks();
  if (world_size != 1 || t.count <= 1) return {};
  const bool slurm = std::string(t.variable) == "SLURM_STEP_NUM_TASKS";
  std::string m = "started as one of " + std::to_string(t.count) + " tasks (" + t.variable + "=" +
                  std::to_string(t.count) + ") ";
  m += has_mpi() ? "but alone in its MPI world" : "in a build without MPI";
  m += ": each task would run the whole command by itself into the same files; ";
  if (has_mpi()) {
    m += slurm ? "start it with srun --mpi=pmix (Slurm's default plugin, none, gives the tasks no common world)"
               : "start it with the mpirun of the Open MPI it was built with";
  } else {
    m += std::string("run one task (a job array shares a grid with --shard K/N), or the MPI build (cmake --workflow "
                     "--preset mpi) with ") +
         (slurm ? "srun --mpi=pmix" : "mpirun");
  }
  return {m, t.rank == 0};
}

}  // namespace velm4::cluster
