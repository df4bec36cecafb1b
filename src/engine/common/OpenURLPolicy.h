#pragma once

// Lets the system object open URLs as this program allows: none on the dedicated server, and only
// bounded http and https URLs anywhere. The engine's start installs it.
void Com_InstallOpenURLPolicy();
