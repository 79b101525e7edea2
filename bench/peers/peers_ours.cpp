// Our side of the comparison with other programs (bench/peers/run.sh):
//   peers_ours inputs <folder>                      writes every row's inputs into <folder>
//   peers_ours executor|report|pipeline <folder> [--warmup N] [--runs N] --out <file>
//   peers_ours pipeline-driver <folder> <mongodb-uri> [--warmup N] [--runs N] [--server-pid N] --out <file>
//   peers_ours parse|validate <folder> --document <name> --iterations N [--warmup N] [--runs N] --out <file>
//   peers_ours company-page-inputs <folder> <mongodb-uri>
//   peers_ours company-page <folder> <port> <service pid> <clients> [--warmup N] [--runs N] --out <file>
// A timed command prints its figures as one JSON line and writes its last result to <file>.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "ours.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: peers_ours inputs <folder>\n"
               "       peers_ours executor|report|pipeline <folder> [--warmup N] [--runs N] --out <file>\n"
               "       peers_ours pipeline-driver <folder> <mongodb-uri> [--warmup N] [--runs N] [--server-pid N] --out <file>\n"
               "       peers_ours parse|validate <folder> --document <name> --iterations N [--warmup N] [--runs N] "
               "--out <file>\n"
               "       peers_ours company-page-inputs <folder> <mongodb-uri>\n"
               "       peers_ours company-page <folder> <port> <service pid> <clients> [--warmup N] [--runs N] "
               "--out <file>\n");
  return 2;
}

bool parseRuns(int argc, char** argv, int first, peers::Runs& runs) {
  for (int i = first; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--warmup")) runs.warmup = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs")) runs.timed = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--out")) runs.output = argv[i + 1];
    else if (!std::strcmp(argv[i], "--iterations")) runs.iterations = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--document")) runs.document = argv[i + 1];
    else if (!std::strcmp(argv[i], "--server-pid")) runs.serverPid = std::atoi(argv[i + 1]);
    else return false;
  }
  return (argc - first) % 2 == 0 && !runs.output.empty() && runs.warmup >= 0 && runs.timed > 0 &&
         runs.iterations > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const peers::fs::path folder = argv[2];
  peers::Runs runs;
  try {
    if (command == "inputs") {
      for (const char* row : {"executor", "report", "pipeline", "graphql"}) peers::fs::create_directories(folder / row);
      peers::writeExecutorInputs(folder / "executor");
      peers::writeGraphqlInputs(folder / "graphql");
      peers::writeReportInputs(folder / "report");
      peers::writePipelineInputs(folder / "pipeline");
    } else if (command == "company-page-inputs") {
      if (argc != 4) return usage();
      peers::writeCompanyPageInputs(folder, argv[3]);
    } else if (command == "company-page") {
      if (argc < 6 || !parseRuns(argc, argv, 6, runs)) return usage();
      peers::runCompanyPageOverHttp(folder, static_cast<unsigned short>(std::atoi(argv[3])), std::atoi(argv[4]),
                                    std::max(1, std::atoi(argv[5])), runs);
    } else if (command == "pipeline-driver") {
      if (argc < 4 || !parseRuns(argc, argv, 4, runs)) return usage();
      peers::runPipelineThroughDriver(folder, argv[3], runs);
    } else {
      if (!parseRuns(argc, argv, 3, runs)) return usage();
      if (command == "executor") peers::runExecutor(folder, runs);
      else if (command == "report") peers::runReport(folder, runs);
      else if (command == "pipeline") peers::runPipelineInProcess(folder, runs);
      else if (command == "parse" || command == "validate") peers::runGraphql(folder, command == "validate", runs);
      else return usage();
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "peers_ours %s: %s\n", command.c_str(), failure.what());
    return 1;
  }
  return 0;
}
