// How many requests a running dedicated server turns away per second, beside the most any program
// can take off a socket: a bare recvfrom loop on a UDP socket of the same kind, fed the same
// datagrams. Both are measured from outside by the same rule: what was sent, less what the kernel
// dropped at the receiving socket (its "drops" in /proc/net/udp).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DedProcess.h"
#include "lib/Processors.h"

namespace {

const double FLOOD_SECONDS = 3.0;
// Enough senders that the receiver, not the senders, sets the pace where the cores the run may use
// allow it.
int Senders() {
	const int cores = AvailableProcessorCount();
	return cores > 4 ? cores - 2 : 3;
}
double baselinePerSec = 0.0;

double MonotonicSeconds() {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Requests every server refuses without a word: a junk command, a cut challenge, a tiny channel packet.
std::vector<std::string> RejectedDatagrams() {
	return {std::string("\xff\xffjunk\0", 7), std::string("\xff\xff" "challenge\0\x07", 13),
	        std::string("\x34\x12\x01\x02\x03\x04\x05\x06\x07\x08\x09", 11)};
}

// Kernel drops at the IPv4 UDP sockets bound to the port.
long long SocketDrops(int port) {
	long long drops = 0;
	FILE *f = std::fopen("/proc/net/udp", "r");
	if (f == nullptr) {
		return 0;
	}
	char line[512];
	char portHex[8];
	std::snprintf(portHex, sizeof(portHex), ":%04X", port);
	if (std::fgets(line, sizeof(line), f) != nullptr) {
		while (std::fgets(line, sizeof(line), f) != nullptr) {
			// "sl: local rem st tx:rx tr:when retr uid timeout inode ref pointer drops"
			char local[64] = {};
			if (std::sscanf(line, "%*s %63s", local) != 1 || std::strstr(local, portHex) == nullptr ||
			    std::strlen(std::strstr(local, portHex)) != 5) {
				continue;
			}
			// The line ends in spaces, so take the last number rather than what follows the last space.
			long long last = 0;
			for (char *token = std::strtok(line, " \n"); token != nullptr; token = std::strtok(nullptr, " \n")) {
				last = std::strtoll(token, nullptr, 10);
			}
			drops += last;
		}
	}
	std::fclose(f);
	return drops;
}

int FreePort() {
	const int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(a);
	int port = 0;
	if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
	    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0) {
		port = ntohs(a.sin_port);
	}
	if (s >= 0) {
		close(s);
	}
	return port;
}

// Datagrams one sender process pushes to 127.0.0.1:port in FLOOD_SECONDS.
long long SendFor(int port) {
	const int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(static_cast<uint16_t>(port));
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	const std::vector<std::string> datagrams = RejectedDatagrams();
	std::vector<mmsghdr> batch(64);
	std::vector<iovec> iov(batch.size());
	for (size_t i = 0; i < batch.size(); i++) {
		const std::string &d = datagrams[i % datagrams.size()];
		iov[i].iov_base = const_cast<char *>(d.data());
		iov[i].iov_len = d.size();
		batch[i] = {};
		batch[i].msg_hdr.msg_name = &to;
		batch[i].msg_hdr.msg_namelen = sizeof(to);
		batch[i].msg_hdr.msg_iov = &iov[i];
		batch[i].msg_hdr.msg_iovlen = 1;
	}
	long long sent = 0;
	const double start = MonotonicSeconds();
	while (MonotonicSeconds() - start < FLOOD_SECONDS) {
		const int n = sendmmsg(s, batch.data(), static_cast<unsigned>(batch.size()), 0);
		sent += n > 0 ? n : 0;
	}
	close(s);
	return sent;
}

// Floods the port from several processes, so that the receiver rather than one sender is what
// limits the figure; returns the datagrams the receiver took per second.
double Flood(benchmark::State &state, int port) {
	const int senders = Senders();
	int counts[2];
	if (pipe(counts) != 0) {
		state.SkipWithError("pipe failed");
		return 0.0;
	}
	const long long dropsBefore = SocketDrops(port);
	const double start = MonotonicSeconds();
	std::vector<pid_t> pids;
	for (int i = 0; i < senders; i++) {
		const pid_t pid = fork();
		if (pid > 0) {
			pids.push_back(pid);
		}
		if (pid == 0) {
			const long long sent = SendFor(port);
			(void)!write(counts[1], &sent, sizeof(sent));
			_exit(0);
		}
	}
	close(counts[1]);
	long long sent = 0;
	long long one = 0;
	while (read(counts[0], &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one))) {
		sent += one;
	}
	close(counts[0]);
	for (const pid_t pid : pids) {
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
		}
	}
	const double seconds = MonotonicSeconds() - start;
	// Let the receiver empty its queue before the drops are read.
	usleep(300000);
	const long long dropped = SocketDrops(port) - dropsBefore;
	state.SetIterationTime(seconds);
	state.counters["sentPerSec"] = static_cast<double>(sent) / seconds;
	return static_cast<double>(sent - dropped) / seconds;
}

// The baseline: a child that only takes datagrams off a blocking socket, as fast as it can.
void BM_BareRecvfromLoop(benchmark::State &state) {
	for (auto _ : state) {
		const int port = FreePort();
		const int s = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(static_cast<uint16_t>(port));
		a.sin_addr.s_addr = htonl(INADDR_ANY);
		if (port == 0 || s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
			state.SkipWithError("no socket");
			break;
		}
		const pid_t pid = fork();
		if (pid == 0) {
			char buf[16384];
			for (;;) {
				sockaddr_storage from;
				socklen_t length = sizeof(from);
				(void)!recvfrom(s, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &length);
			}
		}
		close(s);
		baselinePerSec = Flood(state, port);
		state.counters["takenPerSec"] = baselinePerSec;
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
}
BENCHMARK(BM_BareRecvfromLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The dedicated server, spawned on the demo map, turning the same datagrams away.
void BM_DedRejects(benchmark::State &state) {
	for (auto _ : state) {
		const int port = FreePort();
		std::vector<std::string> args =
		    dedbench::DedArgs({"+set", "net_port", std::to_string(port)});
		int inFd = -1;
		int outFd = -1;
		const pid_t pid = port == 0 ? -1 : dedbench::SpawnPiped(args, inFd, outFd);
		if (pid < 0) {
			state.SkipWithError("velmor-ded did not start");
			break;
		}
		(void)!write(inFd, "spawnServer demo\n", 17);
		std::string seen;
		char buf[4096];
		ssize_t n;
		while (seen.find("Dedicated map ready") == std::string::npos && (n = read(outFd, buf, sizeof(buf))) > 0) {
			seen.append(buf, static_cast<size_t>(n));
		}
		// Output from here on goes nowhere, so a full pipe can never hold the server up.
		const pid_t drain = fork();
		if (drain == 0) {
			while (read(outFd, buf, sizeof(buf)) > 0) {
			}
			_exit(0);
		}
		if (seen.find("Dedicated map ready") == std::string::npos) {
			state.SkipWithError("the server did not spawn");
		} else {
			const double perSec = Flood(state, port);
			state.counters["rejectedPerSec"] = perSec;
			if (baselinePerSec > 0.0) {
				state.counters["baselinePerSec"] = baselinePerSec;
				state.counters["ratioToBaseline"] = perSec / baselinePerSec;
			}
		}
		(void)!write(inFd, "quit\n", 5);
		close(inFd);
		waitpid(pid, nullptr, 0);
		close(outFd);
		if (drain > 0) {
			waitpid(drain, nullptr, 0);
		}
	}
}
BENCHMARK(BM_DedRejects)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
