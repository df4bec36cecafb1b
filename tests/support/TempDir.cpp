#include "support/TempDir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir(const std::string &tag) {
	std::string pattern = "/tmp/velmor-" + tag + "-XXXXXX";
	if (mkdtemp(pattern.data()) == nullptr) {
		// A test that went on would write its files relative to an empty path: into the working
		// folder or the root. The exception ends the test (or the suite's set-up) here instead.
		const std::string error = "cannot make " + pattern + ": " + std::strerror(errno);
		ADD_FAILURE() << error;
		throw std::runtime_error(error);
	}
	path = pattern;
}

ScopedTempDir::~ScopedTempDir() {
	if (!path.empty()) {
		std::error_code ignored;
		fs::remove_all(path, ignored);
	}
}

std::string ScopedTempDir::Write(const std::string &relative, const std::string &contents) const {
	const fs::path p = fs::path(path) / relative;
	WriteFile(p, contents);
	return p.string();
}

void WriteFile(const fs::path &path, const std::string &contents) {
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << contents;
}

std::string ShellQuote(const std::string &s) {
	std::string out = "'";
	for (char c : s) {
		if (c == '\'') {
			out += "'\\''";
		} else {
			out += c;
		}
	}
	return out + "'";
}

std::string ReadFileBytes(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream bytes;
	bytes << in.rdbuf();
	return bytes.str();
}

CommandResult RunCommand(const std::string &command) {
	CommandResult result;
	// A test program run in shards hands its shard to every child it starts, and a child that is
	// the program again would run only its own shard of the test it was asked for.
	const std::string unsharded = "unset GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX GTEST_SHARD_STATUS_FILE; " + command;
	FILE *p = popen(unsharded.c_str(), "r");
	if (p == nullptr) {
		ADD_FAILURE() << "cannot run " << command;
		return result;
	}
	char buf[8192];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
		result.out.append(buf, n);
	}
	result.status = pclose(p);
	return result;
}

CommandResult RunPythonFile(const std::string &scriptPath, const std::vector<std::string> &args) {
	std::string command = "/usr/bin/python3 " + ShellQuote(scriptPath);
	for (const std::string &a : args) {
		command += " " + ShellQuote(a);
	}
	return RunCommand(command);
}

CommandResult RunPython(const std::string &script, const std::vector<std::string> &args) {
	char path[] = "/tmp/velmor-script-XXXXXX.py";
	const int fd = mkstemps(path, 3);
	if (fd < 0) {
		ADD_FAILURE() << "cannot make a script file";
		return {};
	}
	const bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
	close(fd);
	EXPECT_TRUE(written) << path;
	CommandResult result = RunPythonFile(path, args);
	unlink(path);
	return result;
}

std::vector<std::string> PythonLines(const std::string &script, const std::vector<std::string> &args) {
	const CommandResult r = RunPython(script, args);
	EXPECT_EQ(r.status, 0);
	std::vector<std::string> lines;
	std::istringstream in(r.out);
	std::string line;
	while (std::getline(in, line)) {
		while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
			line.pop_back();
		}
		lines.push_back(line);
	}
	return lines;
}
