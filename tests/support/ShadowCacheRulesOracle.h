/*
 * Hands test cases to a Python rules script through files in a temporary folder and reads its
 * answers back, so a test can compare its own results with the script's case by case.
 */
#pragma once

// One run of tests/fixtures/classic/shadowmaps/cache_rules.py over a table of case lines.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestPaths.h"

// One answer line per case line.
inline std::vector<std::string> ShadowCacheRulesAnswers(const std::vector<std::string> &cases) {
	ScopedTempDir dir("shadow-cache-rules");
	const std::string in = dir.Path() + "/cases.txt";
	const std::string out = dir.Path() + "/answers.txt";
	{
		// The inner scope closes the stream, so every case line is on disk before the script opens
		// the file.
		std::ofstream file(in);
		for (const std::string &line : cases) {
			file << line << "\n";
		}
	}
	const CommandResult run = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/shadowmaps/cache_rules.py") +
	    " table " + ShellQuote(in) + " " + ShellQuote(out));
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> answers;
	std::ifstream file(out);
	for (std::string line; std::getline(file, line);) {
		answers.push_back(line);
	}
	EXPECT_EQ(answers.size(), cases.size());
	// The caller can index the answers by case even after a failed run: with 3 cases and 1 answer
	// line, entries 1 and 2 become empty strings.
	answers.resize(cases.size());
	return answers;
}

inline std::vector<std::string> ShadowCacheRulesWords(const std::string &line) {
	std::istringstream in(line);
	std::vector<std::string> words;
	for (std::string w; in >> w;) {
		words.push_back(w);
	}
	return words;
}
