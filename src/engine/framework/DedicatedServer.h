#pragma once

// Which program runs: the dedicated server sets this before anything starts; the client leaves it.
bool Com_IsDedicatedServer();
void Com_SetDedicatedServer(bool dedicated);
