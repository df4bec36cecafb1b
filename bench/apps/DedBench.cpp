// Start-up and shutdown of the real dedicated server, beside the bare cost of starting a process.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

const std::string dedPath = std::string(VELMOR_BINARY_DIR) + "/src/apps/velmor-ded";
const std::string demoPath = std::string(VELMOR_BINARY_DIR) + "/demo";

std::string SavePath() {
	static std::string path;
	if (path.empty()) {
		char pattern[] = "/tmp/velmor-bench-ded-XXXXXX";
		const char *made = mkdtemp(pattern);
		path = made != nullptr ? made : "/tmp";
	}
	return path;
}

std::vector<std::string> DedArgs(const std::vector<std::string> &extra) {
	std::vector<std::string> args = {dedPath, "+set", "fs_basepath", demoPath, "+set", "fs_savepath", SavePath()};
	args.insert(args.end(), extra.begin(), extra.end());
	return args;
}

// Starts the program with its output on a pipe (or discarded); returns the pid.
pid_t Spawn(const std::vector<std::string> &args, int *outFd) {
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

bool WaitExit(pid_t pid) {
	int status = 0;
	return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the server's output until start-up has finished.
bool WaitForStartup(int fd) {
	std::string seen;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		seen.append(buf, static_cast<size_t>(n));
		if (seen.find("--- Common Initialization Complete ---") != std::string::npos) {
			return true;
		}
	}
	return false;
}

long ResidentKiB(pid_t pid) {
	FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
	if (f == nullptr) {
		return -1;
	}
	char line[256];
	long kib = -1;
	while (std::fgets(line, sizeof(line), f) != nullptr) {
		if (std::strncmp(line, "VmRSS:", 6) == 0) {
			kib = std::strtol(line + 6, nullptr, 10);
		}
	}
	std::fclose(f);
	return kib;
}

// The floor every process start pays.
void BM_SpawnTrue(benchmark::State &state) {
	for (auto _ : state) {
		if (!WaitExit(Spawn({"/bin/true"}, nullptr))) {
			state.SkipWithError("/bin/true failed");
		}
	}
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond);

// Start-up, the first frame (which runs "quit") and the whole shutdown.
void BM_DedStartupFirstFrameAndShutdown(benchmark::State &state) {
	for (auto _ : state) {
		if (!WaitExit(Spawn(DedArgs({"+quit"}), nullptr))) {
			state.SkipWithError("velmor-ded failed");
		}
	}
}
BENCHMARK(BM_DedStartupFirstFrameAndShutdown)->Unit(benchmark::kMillisecond);

// Start-up until the server reports itself ready, then its idle resident memory; the server is
// stopped outside the timing.
void BM_DedStartupUntilReady(benchmark::State &state) {
	long rss = 0;
	for (auto _ : state) {
		int fd = -1;
		const pid_t pid = Spawn(DedArgs({}), &fd);
		const bool ready = WaitForStartup(fd);
		state.PauseTiming();
		if (!ready) {
			state.SkipWithError("velmor-ded did not start");
		}
		rss = ResidentKiB(pid);
		kill(pid, SIGTERM);
		WaitExit(pid);
		close(fd);
		state.ResumeTiming();
	}
	state.counters["idleRSS_KiB"] = static_cast<double>(rss);
}
BENCHMARK(BM_DedStartupUntilReady)->Unit(benchmark::kMillisecond);

} // namespace
