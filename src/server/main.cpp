/*
 * Hands the command line to the service start-up and exits with its status.
 */
#include "server/startup.h"

int main(int argc, char** argv) { return server::runService(argc, argv); }
