// The engine in the client role joins a real velmor-ded over loopback: by IPv4, IPv6 and host
// name, into the game with snapshots arriving, and out again with the server seeing it leave. The
// dedicated program itself refuses to connect.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "support/TempDir.h"

namespace {

using namespace dedProcess;

const std::string clientPath = VELMOR_TEST_CLIENT;

size_t Occurrences(const std::string &text, const std::string &what) {
	size_t count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		count++;
	}
	return count;
}

int64_t NowMsec() {
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

// The test client program with its console on a pipe.
class ClientProgram {
public:
	// dataHome takes the place of the user's data folder, where a client keeps its one-instance
	// lock: the test stays out of the home folder, and clients in parallel tests do not meet.
	bool Start(const std::string &dataHome, const std::vector<std::string> &args) {
		signal(SIGPIPE, SIG_IGN);
		int in[2];
		int out[2];
		if (pipe(in) != 0 || pipe(out) != 0) {
			return false;
		}
		pid = fork();
		if (pid == 0) {
			setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
			dup2(in[0], 0);
			dup2(out[1], 1);
			dup2(out[1], 2);
			close(in[0]);
			close(in[1]);
			close(out[0]);
			close(out[1]);
			std::vector<char *> argv;
			argv.push_back(const_cast<char *>(clientPath.c_str()));
			for (const std::string &arg : args) {
				argv.push_back(const_cast<char *>(arg.c_str()));
			}
			argv.push_back(nullptr);
			execv(clientPath.c_str(), argv.data());
			_exit(127);
		}
		close(in[0]);
		close(out[1]);
		input = in[1];
		output = out[0];
		fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
		return pid > 0;
	}
	~ClientProgram() {
		if (input >= 0) {
			Type("quit");
			close(input);
		}
		if (pid > 0) {
			for (int waited = 0; waited < 100 && waitpid(pid, nullptr, WNOHANG) == 0; waited++) {
				Read(100);
			}
			if (waitpid(pid, nullptr, WNOHANG) == 0) {
				kill(pid, SIGKILL);
				waitpid(pid, nullptr, 0);
			}
		}
		if (output >= 0) {
			close(output);
		}
	}
	void Type(const std::string &line) {
		const std::string text = line + "\n";
		if (write(input, text.data(), text.size()) < 0) {
			ADD_FAILURE() << "client console closed";
		}
	}
	bool WaitFor(const std::string &text, size_t count = 1, int guardMsec = 20000) {
		const int64_t deadline = NowMsec() + guardMsec;
		while (Occurrences(out, text) < count) {
			const int64_t left = deadline - NowMsec();
			if (left <= 0 || !Read(static_cast<int>(left))) {
				return Occurrences(out, text) >= count;
			}
		}
		return true;
	}
	// Reads for the given time, whatever arrives.
	void ReadFor(int msec) {
		const int64_t deadline = NowMsec() + msec;
		for (int64_t left = msec; left > 0; left = deadline - NowMsec()) {
			if (!Read(static_cast<int>(left))) {
				return;
			}
		}
	}
	std::string out;

private:
	bool Read(int timeoutMsec) {
		pollfd p{output, POLLIN, 0};
		if (poll(&p, 1, timeoutMsec) <= 0) {
			return true;
		}
		char buffer[4096];
		const ssize_t n = read(output, buffer, sizeof(buffer));
		if (n <= 0) {
			return n < 0;
		}
		out.append(buffer, static_cast<size_t>(n));
		return true;
	}
	pid_t pid = -1;
	int input = -1;
	int output = -1;
};

class NetClientProgramProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		port = FreeUdpPort();
		ASSERT_NE(port, 0);
		ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", serverSave.Path(), "+set",
		                       "net_master0", "", "+set", "net_port", std::to_string(port)}));
		ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
		ded.Type("spawnServer demo");
		ASSERT_TRUE(ded.WaitFor("Dedicated map ready")) << ded.out;
	}

	// Joins through the address text, waits until the server has the player in the game and the
	// client has its first snapshot.
	void Join(ClientProgram &client, const std::string &address, const ScopedTempDir &save, int verbose) {
		ASSERT_TRUE(client.Start(save.Path(), {"+set", "fs_basepath", demoPath, "+set", "fs_savepath", save.Path(), "+set",
		                          "net_master0", "", "+set", "net_verbose", std::to_string(verbose)}));
		ASSERT_TRUE(client.WaitFor("--- Common Initialization Complete ---")) << client.out;
		client.Type("connect " + address);
		ASSERT_TRUE(client.WaitFor("received first snapshot")) << client.out;
		ASSERT_TRUE(ded.WaitFor(" entered the game", ++entered)) << ded.out;
	}

	// The server's drop line ("client N reason") arrives soon after "disconnect": the reliable
	// message reached it, long before a silent client would time out.
	void Leave(ClientProgram &client) {
		const size_t drops = Occurrences(ded.out, "\nclient ");
		client.Type("disconnect");
		EXPECT_TRUE(ded.WaitFor("\nclient ", drops + 1, 3000)) << ded.out;
	}

	int port = 0;
	size_t entered = 0;
	ScopedTempDir serverSave{"net_client_server"};
	DedServer ded;
};

TEST_F(NetClientProgramProcessTest, PlaysTenSecondsOverIPv4WithSnapshotsThenLeaves) {
	ScopedTempDir save("net_client_ipv4");
	ClientProgram client;
	Join(client, "127.0.0.1:" + std::to_string(port), save, 2);
	const size_t before = Occurrences(client.out, "received snapshot, ");
	client.ReadFor(10000);
	// The server sends about thirty a second; a third of that shows the stream kept flowing.
	EXPECT_GT(Occurrences(client.out, "received snapshot, ") - before, 100u) << client.out.substr(0, 4000);
	EXPECT_EQ(Occurrences(client.out, "disconnecting safely"), 0u);
	Leave(client);
}

TEST_F(NetClientProgramProcessTest, JoinsByIPv6AndByHostName) {
	for (const std::string &address : {"[::1]:" + std::to_string(port), "localhost:" + std::to_string(port)}) {
		ScopedTempDir save("net_client_named");
		ClientProgram client;
		Join(client, address, save, 1);
		EXPECT_NE(client.out.find("\"" + address + "\" resolved to"), std::string::npos) << client.out;
		Leave(client);
	}
}

// Without a server of its own running: with one, "connect" stops before reaching the client.
TEST(NetClientDedicatedProcessTest, TheDedicatedProgramRefusesToConnect) {
	ScopedTempDir save("net_client_ded");
	DedServer ded;
	ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", save.Path(), "+set",
	                       "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort())}));
	ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
	ASSERT_TRUE(ded.Run("connect 127.0.0.1:28004"));
	EXPECT_NE(ded.out.find("Can't connect to a server as dedicated"), std::string::npos) << ded.out;
}

} // namespace
