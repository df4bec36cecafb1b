#pragma once

// velmor-ded as a child process whose console a test types into while its clients talk to it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/LoopbackTestClient.h"

namespace dedProcess {

// velmor-ded with its console on a pipe: lines are typed one at a time and the output is read as
// it comes, so a test can wait for what the server prints while its clients talk to it.
class DedServer {
public:
	bool Start(const std::vector<std::string> &args) { return StartProgram(dedPath, args); }

	// Another of our programs the same way, with extra environment variables.
	bool StartProgram(const std::string &program, const std::vector<std::string> &args,
	                  const std::vector<std::pair<std::string, std::string>> &environment = {}) {
		// A server that has gone must fail the test, not end it.
		signal(SIGPIPE, SIG_IGN);
		int in[2];
		int out[2];
		if (pipe(in) != 0 || pipe(out) != 0) {
			return false;
		}
		pid = fork();
		if (pid == 0) {
			for (const auto &variable : environment) {
				setenv(variable.first.c_str(), variable.second.c_str(), 1);
			}
			dup2(in[0], 0);
			dup2(out[1], 1);
			dup2(out[1], 2);
			close(in[0]);
			close(in[1]);
			close(out[0]);
			close(out[1]);
			std::vector<char *> argv;
			argv.push_back(const_cast<char *>(program.c_str()));
			for (const std::string &arg : args) {
				argv.push_back(const_cast<char *>(arg.c_str()));
			}
			argv.push_back(nullptr);
			execv(program.c_str(), argv.data());
			_exit(127);
		}
		close(in[0]);
		close(out[1]);
		input = in[1];
		output = out[0];
		fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
		return pid > 0;
	}

	~DedServer() {
		if (input >= 0) {
			Type("quit");
			close(input);
		}
		if (pid > 0) {
			// A server that does not leave within the guard is stopped.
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
			ADD_FAILURE() << "server console closed";
		}
	}

	// Waits until the output holds text count times; false when the guard ran out.
	bool WaitFor(const std::string &text, size_t count = 1, int guardMsec = 120000) {
		const int deadline = kaLoopbackTestClient::Now() + guardMsec;
		while (Count(out, text) < count) {
			const int left = deadline - kaLoopbackTestClient::Now();
			if (left <= 0 || !Read(left)) {
				return Count(out, text) >= count;
			}
		}
		return true;
	}

	// Types the line and an echo, and waits for the echo: everything before it has run.
	bool Run(const std::string &line) {
		const std::string marker = "ranstep" + std::to_string(++steps) + "x";
		Type(line);
		Type("echo " + marker);
		return WaitFor(marker);
	}

	// Reads for the given time, whatever arrives.
	void ReadFor(int msec) {
		const int deadline = kaLoopbackTestClient::Now() + msec;
		for (int left = msec; left > 0; left = deadline - kaLoopbackTestClient::Now()) {
			if (!Read(left)) {
				return;
			}
		}
	}

	// Ends the program at once, with no chance to tidy up; true when the signal is what ended it.
	bool KillNow() {
		if (pid <= 0 || kill(pid, SIGKILL) != 0) {
			return false;
		}
		int status = 0;
		const bool killed = waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
		pid = -1;
		Drain();
		close(input);
		input = -1;
		return killed;
	}

	// Sends the program a signal; true when it was sent.
	bool Signal(int signal) { return pid > 0 && kill(pid, signal) == 0; }

	// Waits within the guard for the program to end, reading its output meanwhile; true with its
	// wait status when it did.
	bool WaitForExit(int guardMsec, int &status) {
		const int deadline = kaLoopbackTestClient::Now() + guardMsec;
		while (pid > 0) {
			if (waitpid(pid, &status, WNOHANG) == pid) {
				pid = -1;
				Drain();
				close(input);
				input = -1;
				return true;
			}
			if (kaLoopbackTestClient::Now() >= deadline) {
				return false;
			}
			Read(50);
		}
		return false;
	}

	// Reads what has arrived without waiting.
	void Drain() {
		while (Read(0) && Poll()) {
		}
	}

	// The program's process id, for what a test reads of it from /proc.
	pid_t Pid() const { return pid; }

	std::string out;

private:
	bool Poll() {
		pollfd p{output, POLLIN, 0};
		return poll(&p, 1, 0) > 0;
	}
	bool Read(int timeoutMsec) {
		pollfd p{output, POLLIN, 0};
		if (poll(&p, 1, timeoutMsec) <= 0) {
			return true; // nothing yet; the caller checks its deadline
		}
		char buffer[4096];
		const ssize_t n = read(output, buffer, sizeof(buffer));
		if (n <= 0) {
			return n < 0; // end of output: the server has gone
		}
		out.append(buffer, static_cast<size_t>(n));
		return true;
	}

	pid_t pid = -1;
	int input = -1;
	int output = -1;
	int steps = 0;
};

// The server's declaration checksum, as it prints it refusing a connect that named another one.
inline uint32_t ServerDeclChecksum(const std::string &out) {
	const std::string mark = "server=0x";
	const size_t at = out.rfind(mark);
	return at == std::string::npos ? 0 : static_cast<uint32_t>(strtoul(out.c_str() + at + mark.size(), nullptr, 16));
}

// A test client on its own loopback address, joined to the server on port and in the game, or null
// (with the test failed). The first call learns the server's declaration checksum from a refused
// connect; reply holds the connect response.
inline std::unique_ptr<kaLoopbackTestClient> JoinAndEnter(DedServer &ded, int port, uint32_t &declChecksum,
                                                          int clientId, const char *address,
                                                          kaLoopbackTestClient::connectRequest_t request,
                                                          kaLoopbackTestClient::reply_t &reply) {
	auto client = std::make_unique<kaLoopbackTestClient>(clientId);
	EXPECT_TRUE(client->Open(address));
	client->SetServer("127.0.0.1", port);
	if (declChecksum == 0) {
		client->SendChallenge();
		EXPECT_TRUE(client->ReadReply(30000, reply));
		kaLoopbackTestClient::connectRequest_t wrong;
		wrong.declChecksum = 0xBAD0BAD0u;
		client->SendConnect(wrong);
		EXPECT_TRUE(client->ReadReply(30000, reply));
		EXPECT_TRUE(ded.WaitFor("Decl checksum mismatch from")) << ded.out;
		declChecksum = ServerDeclChecksum(ded.out);
	}
	request.declChecksum = declChecksum;
	if (!client->Join(request, reply, 30000)) {
		ADD_FAILURE() << reply.command << " " << reply.text << "\n" << ded.out;
		return nullptr;
	}
	if (!client->EnterGame(30000)) {
		ADD_FAILURE() << "did not enter the game\n" << ded.out;
		return nullptr;
	}
	return client;
}

} // namespace dedProcess
