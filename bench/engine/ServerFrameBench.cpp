// What clients in the game cost the dedicated server: its CPU time per second of wall clock while
// 32 test clients send user commands at 60 Hz and read its snapshots, beside the same server with
// nobody connected. The figure is the server process's own (utime + stime from /proc), so the
// clients, which run in this process, do not count.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../apps/DedProcess.h"
#include "BenchArchive.h"
#include "engine/net/server/AsyncServer.h"
#include "support/LoopbackTestClient.h"
#include "BenchFixture.h"

namespace {

const int CLIENTS = 32;
const double MEASURE_SECONDS = 5.0;

int FreePort() {
	kaPort probe;
	if (!probe.InitForPort(-1)) {
		return 0;
	}
	const int port = probe.GetPort();
	probe.Close();
	return port;
}

// CPU seconds the process has used so far.
double ProcessCpuSeconds(pid_t pid) {
	char path[64];
	std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
	FILE *f = std::fopen(path, "r");
	if (f == nullptr) {
		return 0.0;
	}
	char line[2048] = {};
	const bool read = std::fgets(line, sizeof(line), f) != nullptr;
	std::fclose(f);
	// The command name may hold spaces; the fields after it are fixed: utime and stime are the
	// 12th and 13th after the closing parenthesis.
	const char *rest = read ? std::strrchr(line, ')') : nullptr;
	unsigned long utime = 0;
	unsigned long stime = 0;
	if (rest == nullptr ||
	    std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
		return 0.0;
	}
	return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// velmor-ded serving the demo map, its output collected on a thread so a full pipe never holds it.
class Server {
public:
	bool Start(int port) {
		const std::vector<std::string> args = dedbench::DedArgs(
		    {"+set", "net_master0", "", "+set", "net_port", std::to_string(port), "+set", "developer", "1"});
		pid = dedbench::SpawnPiped(args, inFd, outFd);
		if (pid < 0) {
			return false;
		}
		reader = std::thread([this] {
			char buffer[4096];
			ssize_t n;
			while ((n = read(outFd, buffer, sizeof(buffer))) > 0) {
				std::lock_guard<std::mutex> lock(mutex);
				out.append(buffer, static_cast<size_t>(n));
				// Only the start-up and the checksum line are of interest.
				if (out.size() > (1u << 20)) {
					out.erase(0, out.size() - (1u << 16));
				}
			}
		});
		Type("spawnServer demo");
		return WaitFor("Dedicated map ready");
	}
	~Server() {
		if (pid > 0) {
			Type("quit");
			close(inFd);
			for (int waited = 0; waited < 100 && waitpid(pid, nullptr, WNOHANG) == 0; waited++) {
				usleep(50000);
			}
			if (waitpid(pid, nullptr, WNOHANG) == 0) {
				kill(pid, SIGKILL);
				waitpid(pid, nullptr, 0);
			}
		}
		if (reader.joinable()) {
			reader.join();
		}
		if (outFd >= 0) {
			close(outFd);
		}
	}
	void Type(const std::string &line) {
		const std::string text = line + "\n";
		(void)!write(inFd, text.data(), text.size());
	}
	bool WaitFor(const std::string &text) {
		for (int waited = 0; waited < 400; waited++) {
			{
				std::lock_guard<std::mutex> lock(mutex);
				if (out.find(text) != std::string::npos) {
					return true;
				}
			}
			usleep(50000);
		}
		return false;
	}
	// The declaration checksum the server printed refusing a connect that named another one.
	uint32_t DeclChecksum() {
		std::lock_guard<std::mutex> lock(mutex);
		const size_t at = out.rfind("server=0x");
		return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(out.c_str() + at + 9, nullptr, 16));
	}

	pid_t pid = -1;

private:
	int inFd = -1;
	int outFd = -1;
	std::thread reader;
	std::mutex mutex;
	std::string out;
};

void BM_DedServerFrameIdleThen32ClientsAt60Hz(benchmark::State &state) {
	BenchReleaseFixture();
	BenchStartConsole();
	for (auto _ : state) {
		const int port = FreePort();
		Server server;
		if (port == 0 || !server.Start(port)) {
			state.SkipWithError("velmor-ded did not spawn");
			break;
		}
		// Idle: nobody connected.
		double cpu = ProcessCpuSeconds(server.pid);
		std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
		const double idle = (ProcessCpuSeconds(server.pid) - cpu) / MEASURE_SECONDS;

		// The declaration checksum comes from one refused connect.
		kaLoopbackTestClient probe(1);
		kaLoopbackTestClient::reply_t reply;
		probe.Open("127.0.0.1");
		probe.SetServer("127.0.0.1", port);
		probe.SendChallenge();
		probe.ReadReply(5000, reply);
		kaLoopbackTestClient::connectRequest_t wrong;
		wrong.declChecksum = 0xBAD0BAD0u;
		probe.SendConnect(wrong);
		probe.ReadReply(5000, reply);
		server.WaitFor("Decl checksum mismatch from");
		kaLoopbackTestClient::connectRequest_t request;
		request.declChecksum = server.DeclChecksum();

		std::vector<std::unique_ptr<kaLoopbackTestClient>> clients;
		int joinFrame = 0;
		int joinTime = 0;
		for (int i = 0; i < CLIENTS; i++) {
			auto client = std::make_unique<kaLoopbackTestClient>(100 + i);
			const std::string address = "127.0.0." + std::to_string(2 + i);
			client->Open(address.c_str());
			client->SetServer("127.0.0.1", port);
			if (!client->Join(request, reply, 5000) || !client->EnterGame(5000)) {
				break;
			}
			joinFrame = reply.gameFrame;
			joinTime = kaLoopbackTestClient::Now();
			clients.push_back(std::move(client));
		}
		if (static_cast<int>(clients.size()) != CLIENTS) {
			state.SkipWithError("the clients could not all enter the game");
			break;
		}

		// Busy: every client sends its command each 60th of a second and reads what arrived.
		usercmd_t cmd{};
		cmd.forwardmove = 64;
		long long snapshots = 0;
		cpu = ProcessCpuSeconds(server.pid);
		const auto start = std::chrono::steady_clock::now();
		auto next = start;
		for (int tick = 0; tick < static_cast<int>(MEASURE_SECONDS * 60); tick++) {
			next += std::chrono::microseconds(16667);
			std::this_thread::sleep_until(next);
			const int frame = joinFrame + (kaLoopbackTestClient::Now() - joinTime) * 60 / 1000;
			for (auto &client : clients) {
				cmd.angles[1] = static_cast<int16_t>(tick * 100);
				client->SendUsercmds(frame, {cmd});
				client->Poll(0);
				for (const kaLoopbackTestClient::event_t &event : client->Events()) {
					snapshots += event.kind == kaLoopbackTestClient::event_t::UNRELIABLE &&
					             event.type == SERVER_UNRELIABLE_MESSAGE_SNAPSHOT;
				}
				client->ClearEvents();
			}
		}
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		const double busy = (ProcessCpuSeconds(server.pid) - cpu) / seconds;
		state.SetIterationTime(seconds);
		state.counters["idleCpuMsPerSec"] = idle * 1000.0;
		state.counters["busyCpuMsPerSec"] = busy * 1000.0;
		state.counters["busyToIdle"] = idle > 0.0 ? busy / idle : 0.0;
		state.counters["snapshotsPerClientPerSec"] = static_cast<double>(snapshots) / seconds / CLIENTS;
	}
}
BENCHMARK(BM_DedServerFrameIdleThen32ClientsAt60Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
