#pragma once

// The baselines that only NumPy has are timed by the Python script itself, which prints its
// milliseconds on one line; -1 when the script cannot run.

#include <cstdio>
#include <string>

inline double PythonReportedMilliseconds(const std::string &command) {
	FILE *pipe = popen(command.c_str(), "r");
	double ms = -1.0;
	if (pipe != nullptr) {
		if (std::fscanf(pipe, "%lf", &ms) != 1) {
			ms = -1.0;
		}
		pclose(pipe);
	}
	return ms;
}
