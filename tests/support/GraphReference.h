#pragma once

// The answers of tests/fixtures/modern/graph_reference.py, one line for each case line: mode
// "graph" builds render graphs, "alias" binds transients to the physical cache's slots.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"

inline std::vector<std::string> GraphReference(const char *mode, const std::vector<std::string> &cases) {
	ScopedTempDir dir("render-graph-reference");
	const std::string in = dir.Path() + "/cases.txt";
	const std::string out = dir.Path() + "/answers.txt";
	{
		std::ofstream file(in);
		for (const std::string &line : cases) {
			file << line << "\n";
		}
	}
	const CommandResult run =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/modern/graph_reference.py") +
	               " " + mode + " " + ShellQuote(in) + " " + ShellQuote(out));
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> answers;
	std::ifstream file(out);
	for (std::string line; std::getline(file, line);) {
		answers.push_back(line);
	}
	answers.resize(cases.size());
	return answers;
}
