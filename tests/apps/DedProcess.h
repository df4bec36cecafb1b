#pragma once

// What the process tests of the real dedicated server share: where the program and the demo
// install are, how the server is started on them, and how its output is read.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FreeUdpPort.h"
#include "support/ModManifest.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace dedProcess {

inline const std::string appsPath = std::string(VELMOR_BINARY_DIR) + "/src/apps";
inline const std::string dedPath = appsPath + "/velmor-ded";
inline const std::string demoPath = std::string(VELMOR_BINARY_DIR) + "/demo";

using velmorTest::FreeUdpPort;

// Runs the server on the demo install with savePath as its save folder; stderr joins stdout. It gets
// a free port of its own unless args name one. input,
// when given, is typed on standard input, which is otherwise empty. environment goes before the
// program ("NAME=value ..."); program, when given, is a copy of the server to run instead. The time
// limit only guards against a server that never quits.
inline CommandResult RunServer(const std::string &savePath, const std::string &args, const std::string &input = "",
                               const std::string &program = dedPath, const std::string &environment = "") {
	const std::string feed = input.empty() ? "" : "printf %s " + ShellQuote(input) + " | ";
	const std::string port =
	    args.find("net_port") == std::string::npos ? " +set net_port " + std::to_string(FreeUdpPort()) : "";
	return RunCommand(feed + "env " + environment + " timeout 600 " + ShellQuote(program) + " +set fs_basepath " +
	                  ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(savePath) + port + " " + args +
	                  (input.empty() ? " </dev/null" : "") + " 2>&1");
}

inline bool ExitedWith(const CommandResult &run, int code) {
	return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

// Whether the client that tests/apps/fixtures/client_session.py ran exited with 0: a client that
// crashed after the last line a test looks for would otherwise pass.
inline bool ClientSessionExitedCleanly(const CommandResult &run) {
	return ("\n" + run.out).find("\nexit: 0\n") != std::string::npos;
}

inline size_t Count(const std::string &out, const std::string &text) {
	size_t n = 0;
	for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) {
		n++;
	}
	return n;
}

// What a Python probe of the server printed: the server's own output, which the probe passes on in
// lines starting "out:", and the probe's result lines.
struct ProbeRun {
	std::string out;
	std::vector<std::string> results;
};

inline ProbeRun SplitProbeOutput(const std::vector<std::string> &lines) {
	ProbeRun run;
	for (const std::string &line : lines) {
		if (line.rfind("out:", 0) == 0) {
			run.out += line.substr(4) + "\n";
		} else {
			run.results.push_back(line);
		}
	}
	return run;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> SplitLines(const std::string &text) {
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos) {
			end = text.size();
		}
		lines.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return lines;
}

inline ProbeRun SplitProbeOutput(const std::string &text) {
	return SplitProbeOutput(SplitLines(text));
}

// Runs a probe script of tests/fixtures/net, which must succeed, and splits what it printed.
inline ProbeRun RunNetProbe(const std::string &script, const std::vector<std::string> &args) {
	const CommandResult run = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/net/" + script, args);
	EXPECT_EQ(run.status, 0) << run.out;
	return SplitProbeOutput(run.out);
}

// Fails when one of the texts is missing from the output or out of order.
inline void ExpectInOrder(const std::string &out, const std::vector<std::string> &texts) {
	size_t at = 0;
	for (const std::string &text : texts) {
		const size_t found = out.find(text, at);
		ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << out;
		at = found + text.size();
	}
}

// The generated model entries under cache whose payload names model: every placed model has one,
// each under a hashed name.
inline std::vector<std::string> GeneratedModelEntries(const std::string &cache, const std::string &model) {
	std::vector<std::string> found;
	if (!std::filesystem::exists(cache)) {
		return found;
	}
	for (const auto &file : std::filesystem::recursive_directory_iterator(cache)) {
		if (file.is_regular_file() && file.path().parent_path().filename() == "models" &&
		    file.path().parent_path().parent_path().filename() == "generated" &&
		    ReadFileBytes(file.path().string()).find(model) != std::string::npos) {
			found.push_back(file.path().string());
		}
	}
	return found;
}

} // namespace dedProcess
