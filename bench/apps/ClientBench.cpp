// Start-up of the real velmor-client on an Xvfb of its own, until its first frame has been shown,
// and its quit; beside the dedicated server's start and quit on the same demo data (DedBench), so
// the figures show what the renderer module's load and the device bring-up add.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchPaths.h"
#include "DedProcess.h"

namespace {

using namespace dedbench;

const std::string clientPath = std::string(VELMOR_BINARY_DIR) + "/src/apps/velmor-client";
// Printed once the first frame has been swapped.
const char firstFrameLine[] = "rendererMetrics summary";

// One Xvfb for the run, on a display number it chooses itself; stopped when the program ends.
class PrivateDisplay {
public:
	PrivateDisplay() {
		int fds[2];
		if (pipe(fds) != 0) {
			return;
		}
		const std::string fd = std::to_string(fds[1]);
		pid = SpawnQuiet({"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
		close(fds[1]);
		char number[32] = {};
		ssize_t n = 0;
		for (ssize_t got; n < static_cast<ssize_t>(sizeof(number)) - 1 &&
		                  (got = read(fds[0], number + n, sizeof(number) - 1 - static_cast<size_t>(n))) > 0;) {
			n += got;
			if (number[n - 1] == '\n') {
				break;
			}
		}
		close(fds[0]);
		if (n > 0) {
			display = ":" + std::string(number, static_cast<size_t>(n - (number[n - 1] == '\n' ? 1 : 0)));
			setenv("DISPLAY", display.c_str(), 1);
			setenv("SDL_VIDEODRIVER", "x11", 1);
		}
	}
	~PrivateDisplay() {
		if (pid > 0) {
			kill(pid, SIGTERM);
			WaitExit(pid);
		}
	}
	bool Ready() const { return !display.empty(); }

private:
	// Xvfb, inheriting the pipe it writes its display number to.
	static pid_t SpawnQuiet(const std::vector<std::string> &args) {
		std::vector<char *> argv;
		for (const std::string &a : args) {
			argv.push_back(const_cast<char *>(a.c_str()));
		}
		argv.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		pid_t child = -1;
		if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
			child = -1;
		}
		posix_spawn_file_actions_destroy(&actions);
		return child;
	}

	pid_t pid = -1;
	std::string display;
};

PrivateDisplay &Display() {
	static PrivateDisplay display;
	return display;
}

// False when the text has not come within a minute: a client that never shows a frame must not
// hang the run.
bool WaitForLine(int fd, const char *text) {
	std::string seen;
	char buf[4096];
	for (;;) {
		pollfd ready = {fd, POLLIN, 0};
		if (poll(&ready, 1, 60000) <= 0) {
			return false;
		}
		const ssize_t n = read(fd, buf, sizeof(buf));
		if (n <= 0) {
			return false;
		}
		seen.append(buf, static_cast<size_t>(n));
		if (seen.find(text) != std::string::npos) {
			return true;
		}
	}
}

// From the start to the first shown frame, then "quit" typed and the whole shutdown.
void BM_ClientStartupFirstFrameAndQuit(benchmark::State &state) {
	if (!Display().Ready()) {
		state.SkipWithError("Xvfb did not start");
		return;
	}
	std::vector<std::string> args = {clientPath,       "+set", "fs_basepath",   demoPath, "+set",
	                                 "fs_savepath",    SavePath(), "+set",       "r_renderApi", "gl",
	                                 "+set",           "r_fullscreen", "0",      "+set",  "r_windowWidth",
	                                 "640",            "+set", "r_windowHeight", "480",   "+set",
	                                 "r_rendererMetrics", "1"};
	const std::vector<std::string> network = NetworkArgs({});
	args.insert(args.end(), network.begin(), network.end());
	for (auto _ : state) {
		int in = -1;
		int out = -1;
		const pid_t pid = SpawnPiped(args, in, out);
		if (pid < 0) {
			state.SkipWithError("velmor-client did not start");
			break;
		}
		const bool shown = WaitForLine(out, firstFrameLine);
		const char quit[] = "quit\n";
		const bool typed = write(in, quit, sizeof(quit) - 1) == static_cast<ssize_t>(sizeof(quit) - 1);
		close(in);
		ReadAll(out);
		close(out);
		if (!WaitExit(pid) || !shown || !typed) {
			state.SkipWithError("velmor-client did not show a frame and quit");
			break;
		}
	}
}
BENCHMARK(BM_ClientStartupFirstFrameAndQuit)->Unit(benchmark::kMillisecond);

// The client's output read line by line; what came after the line asked for is kept for the next
// call.
class ClientLines {
public:
	explicit ClientLines(int fd) : fd(fd) {}
	// The first line holding text, or empty when none came within a minute or the client ended.
	std::string Next(const char *text) {
		for (;;) {
			for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
				std::string line = pending.substr(0, end);
				pending.erase(0, end + 1);
				if (line.find(text) != std::string::npos) {
					return line;
				}
			}
			pollfd ready = {fd, POLLIN, 0};
			if (poll(&ready, 1, 60000) <= 0) {
				return {};
			}
			char buf[4096];
			const ssize_t n = read(fd, buf, sizeof(buf));
			if (n <= 0) {
				return {};
			}
			pending.append(buf, static_cast<size_t>(n));
		}
	}

private:
	int fd;
	std::string pending;
};

bool Type(int fd, const std::string &text) {
	return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The client standing in the demo map at a frame cap, on a first launch (so the preset the device
// gets is the one a new player gets); each iteration is the mean frame interval of 60 frames, as
// the frame-pacing snapshot measures it. The cap of 30 is the baseline: the cap above it must draw
// at least as many frames.
void ClientFrameAtCap(benchmark::State &state, int cap) {
	if (!Display().Ready()) {
		state.SkipWithError("Xvfb did not start");
		return;
	}
	char pattern[] = "/tmp/velmor-bench-client-XXXXXX";
	const char *save = mkdtemp(pattern);
	if (save == nullptr) {
		state.SkipWithError("no save folder");
		return;
	}
	const std::string width = std::to_string(state.range(0));
	// 640 x 480 and the 16:9 sizes above it.
	const std::string height = std::to_string(state.range(0) == 640 ? 480 : state.range(0) * 9 / 16);
	std::vector<std::string> args = {clientPath, "+set", "fs_basepath", demoPath, "+set", "fs_savepath", save,
	                                 "+set", "r_renderApi", "gl", "+set", "r_fullscreen", "0", "+set",
	                                 "r_windowWidth", width, "+set", "r_windowHeight", height, "+set",
	                                 "r_rendererMetrics", "1", "+set", "com_maxfps", std::to_string(cap)};
	const std::vector<std::string> network = NetworkArgs({});
	args.insert(args.end(), network.begin(), network.end());
	args.insert(args.end(), {"+map", "demo"});
	int in = -1;
	int out = -1;
	const pid_t pid = SpawnPiped(args, in, out);
	if (pid < 0) {
		state.SkipWithError("velmor-client did not start");
		return;
	}
	ClientLines lines(out);
	// The map's first frames load programs and fill caches: a second of frames passes first.
	bool ready = !lines.Next(firstFrameLine).empty() && Type(in, "wait 60\necho bench-warm\n") &&
	             !lines.Next("bench-warm").empty();
	for (auto _ : state) {
		if (!ready) {
			break;
		}
		ready = Type(in, "framePacingReset\nwait 60\nframePacingSnapshot\n");
		const std::string line = ready ? lines.Next("Frame pacing snapshot") : std::string();
		const size_t at = line.find(" present=");
		double msec = 0.0;
		ready = at != std::string::npos && std::sscanf(line.c_str() + at, " present=%lf", &msec) == 1 && msec > 0.0;
		if (ready) {
			state.SetIterationTime(msec / 1000.0);
		}
	}
	Type(in, "quit\n");
	close(in);
	ReadAll(out);
	close(out);
	const bool exited = WaitExit(pid);
	std::filesystem::remove_all(save);
	if (!ready || !exited) {
		state.SkipWithError("velmor-client did not report its frames and quit");
	}
}

void BM_ClientFrame_Cap240(benchmark::State &state) { ClientFrameAtCap(state, 240); }
void BM_ClientFrame_Cap30(benchmark::State &state) { ClientFrameAtCap(state, 30); }
BENCHMARK(BM_ClientFrame_Cap240)->Arg(640)->Arg(1280)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientFrame_Cap30)->Arg(640)->Arg(1280)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
