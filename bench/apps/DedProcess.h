#pragma once

// Starting the real dedicated server from a benchmark, on the built demo data and a scratch save
// folder, on a free port of its own and with no master server, so a run neither collides with a
// server already on the default port nor sends anything off the machine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BenchPaths.h"
#include "support/FreeUdpPort.h"

extern char **environ;

namespace dedbench {

inline const std::string dedPath = std::string(VELMOR_BINARY_DIR) + "/src/apps/velmor-ded";
inline const std::string demoPath = std::string(VELMOR_BINARY_DIR) + "/demo";

inline std::string SavePath() {
	static std::string path;
	if (path.empty()) {
		char pattern[] = "/tmp/velmor-bench-ded-XXXXXX";
		const char *made = mkdtemp(pattern);
		path = made != nullptr ? made : "/tmp";
	}
	return path;
}

using velmorTest::FreeUdpPort;

// No master server, and a free port unless extra names one.
inline std::vector<std::string> NetworkArgs(const std::vector<std::string> &extra) {
	std::vector<std::string> args = {"+set", "net_master0", ""};
	bool port = false;
	for (const std::string &a : extra) {
		port = port || a == "net_port";
	}
	if (!port) {
		args.insert(args.end(), {"+set", "net_port", std::to_string(FreeUdpPort())});
	}
	return args;
}

inline std::vector<std::string> DedArgs(const std::vector<std::string> &extra) {
	std::vector<std::string> args = {dedPath, "+set", "fs_basepath", demoPath, "+set", "fs_savepath", SavePath()};
	const std::vector<std::string> network = NetworkArgs(extra);
	args.insert(args.end(), network.begin(), network.end());
	args.insert(args.end(), extra.begin(), extra.end());
	return args;
}

// Starts the program with its output on a pipe (or discarded); returns the pid.
inline pid_t Spawn(const std::vector<std::string> &args, int *outFd) {
	std::vector<char *> argv;
	for (const std::string &a : args) {
		argv.push_back(const_cast<char *>(a.c_str()));
	}
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	int pipeFds[2] = {-1, -1};
	if (outFd != nullptr && pipe(pipeFds) == 0) {
		posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
		posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
		posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
	} else {
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	}
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t pid = -1;
	if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
		pid = -1;
	}
	posix_spawn_file_actions_destroy(&actions);
	if (outFd != nullptr) {
		close(pipeFds[1]);
		*outFd = pipeFds[0];
	}
	return pid;
}

// Starts the program with its standard input and output on pipes (stderr discarded); returns the
// pid and the parent's ends, or -1 with nothing left open.
inline pid_t SpawnPiped(const std::vector<std::string> &args, int &inFd, int &outFd) {
	std::vector<char *> argv;
	for (const std::string &a : args) {
		argv.push_back(const_cast<char *>(a.c_str()));
	}
	argv.push_back(nullptr);
	int input[2];
	int output[2];
	if (pipe(input) != 0) {
		return -1;
	}
	if (pipe(output) != 0) {
		close(input[0]);
		close(input[1]);
		return -1;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, input[0], 0);
	posix_spawn_file_actions_adddup2(&actions, output[1], 1);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addclose(&actions, input[1]);
	posix_spawn_file_actions_addclose(&actions, output[0]);
	pid_t pid = -1;
	const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(input[0]);
	close(output[1]);
	if (spawned != 0) {
		close(input[1]);
		close(output[0]);
		return -1;
	}
	inFd = input[1];
	outFd = output[0];
	return pid;
}

// Everything the program writes until it closes its output.
inline std::string ReadAll(int fd) {
	std::string text;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		text.append(buf, static_cast<size_t>(n));
	}
	return text;
}

inline bool WaitExit(pid_t pid) {
	int status = 0;
	return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace dedbench
