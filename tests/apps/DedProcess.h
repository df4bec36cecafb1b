#pragma once

// What the process tests of the real dedicated server share: where the program and the demo
// install are, how the server is started on them, and how its output is read.

#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ModManifest.h"
#include "support/TempDir.h"

namespace dedProcess {

inline const std::string appsPath = std::string(VELMOR_BINARY_DIR) + "/src/apps";
inline const std::string dedPath = appsPath + "/velmor-ded";
inline const std::string demoPath = std::string(VELMOR_BINARY_DIR) + "/demo";

// Runs the server on the demo install with savePath as its save folder; stderr joins stdout. input,
// when given, is typed on standard input, which is otherwise empty. environment goes before the
// program ("NAME=value ..."); program, when given, is a copy of the server to run instead. The time
// limit only guards against a server that never quits.
inline CommandResult RunServer(const std::string &savePath, const std::string &args, const std::string &input = "",
                               const std::string &program = dedPath, const std::string &environment = "") {
	const std::string feed = input.empty() ? "" : "printf %s " + ShellQuote(input) + " | ";
	return RunCommand(feed + "env " + environment + " timeout 60 " + ShellQuote(program) + " +set fs_basepath " +
	                  ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(savePath) + " " + args +
	                  (input.empty() ? " </dev/null" : "") + " 2>&1");
}

inline bool ExitedWith(const CommandResult &run, int code) {
	return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

inline size_t Count(const std::string &out, const std::string &text) {
	size_t n = 0;
	for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) {
		n++;
	}
	return n;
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

} // namespace dedProcess
