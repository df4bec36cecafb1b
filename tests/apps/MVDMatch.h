#pragma once

// What the multi-view demo process tests share: a velmor-ded with the demo map up, test clients
// playing on it, a server killed while it records, and the independent reader of the format.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "engine/net/server/AsyncServer.h"
#include "support/LoopbackTestClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace dedProcess {

inline const std::string mvdFixtures = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/mvd";

inline CommandResult ReadMVD(const std::string &path, bool cutTail) {
	std::vector<std::string> args = {path};
	if (cutTail) {
		args.push_back("--allow-cut-tail");
	}
	return RunPythonFile(mvdFixtures + "/mvd_reader.py", args);
}

// velmor-ded on a free port (returned in port) with the demo map spawned; extra settings come
// before the spawn.
inline void StartMapServer(DedServer &ded, int &port, const std::vector<std::string> &extra,
                           const std::string &savePath) {
	port = FreeUdpPort();
	ASSERT_NE(port, 0);
	std::vector<std::string> args = {"+set", "fs_basepath", demoPath, "+set", "fs_savepath", savePath,
	                                 "+set", "net_master0", "", "+set", "net_port", std::to_string(port),
	                                 "+set", "developer", "1"};
	args.insert(args.end(), extra.begin(), extra.end());
	ASSERT_TRUE(ded.Start(args));
	ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
	ded.Type("spawnServer demo");
	ASSERT_TRUE(ded.WaitFor("Dedicated map ready")) << ded.out;
}

// The clients send commands for about msec, answering pings, a few frames ahead of the server;
// frame is the game frame they are at. They walk forward, each at its own pace, or stand.
inline void PlayMatch(DedServer &ded, std::vector<std::unique_ptr<kaLoopbackTestClient>> &clients, int &frame,
                      int msec, bool walk = true) {
	using Client = kaLoopbackTestClient;
	using clock = std::chrono::steady_clock;
	const clock::time_point start = clock::now();
	const clock::duration tick = std::chrono::microseconds(16667);
	for (int n = 0; n < msec * 60 / 1000; n++) {
		for (size_t k = 0; k < clients.size(); k++) {
			Client &client = *clients[k];
			client.Poll(0);
			for (const Client::event_t &event : client.Events()) {
				if (event.kind == Client::event_t::UNRELIABLE && event.type == SERVER_UNRELIABLE_MESSAGE_PING) {
					client.SendPingResponse(event.serverTime);
				} else if (event.kind == Client::event_t::UNRELIABLE &&
				           event.type == SERVER_UNRELIABLE_MESSAGE_SNAPSHOT) {
					frame = std::max(frame, event.gameFrame + 4);
				}
			}
			client.ClearEvents();
			usercmd_t cmd{};
			cmd.forwardmove = static_cast<int8_t>(walk ? 10 + k : 0);
			client.SendUsercmds(frame, {cmd, cmd, cmd});
		}
		frame++;
		std::this_thread::sleep_until(start + tick * (n + 1));
	}
	ded.Drain();
}

// The first player's eye position and yaw as the game module's "getviewpos" reports it, or the
// empty string when it reports none.
inline std::string ViewPos(DedServer &ded) {
	const size_t from = ded.out.size();
	if (!ded.Run("getviewpos")) {
		return "";
	}
	const std::string mark = "game: view ";
	const size_t at = ded.out.find(mark, from);
	if (at == std::string::npos) {
		return "";
	}
	const size_t end = ded.out.find('\n', at);
	return ded.out.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
}

// Runs velmor-ded from a shell that starts "recordMVD name" on the demo map, lets it record for
// about recordMsec and kills it; the shell holds the server's input open so it never reads an end
// of input. The result's output ends in "killed=<status>"; the server's own output is in log.
inline CommandResult RecordAndKill(const std::string &savePath, const std::string &name, int recordMsec,
                                   const std::string &log) {
	const std::string fifo = savePath + "/killed-input";
	const std::string seconds = std::to_string(recordMsec / 1000) + "." + std::to_string(recordMsec % 1000 / 100);
	const std::string script =
	    "mkfifo " + ShellQuote(fifo) + " || exit 1; " + ShellQuote(dedPath) + " +set fs_basepath " +
	    ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(savePath) + " +set net_master0 '' +set net_port " +
	    std::to_string(FreeUdpPort()) + " +spawnServer demo +recordMVD " + name + " < " + ShellQuote(fifo) + " > " +
	    ShellQuote(log) + " 2>&1 & server=$!; exec 3>" + ShellQuote(fifo) + "; " +
	    "for i in $(seq 2400); do grep -q 'Recording multi-view demo' " + ShellQuote(log) +
	    " && break; sleep 0.05; done; sleep " + seconds + "; kill -9 $server; wait $server; echo killed=$?; rm -f " +
	    ShellQuote(fifo);
	return RunCommand("/bin/sh -c " + ShellQuote(script));
}

} // namespace dedProcess
