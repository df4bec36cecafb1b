#pragma once

// What the module's entry copied from the host's import table; null before the entry ran and
// after the module's shutdown.

struct rm_services;
struct renderWindowServices_s;

extern const rm_services *rm_moduleServices;
extern const renderWindowServices_s *rm_moduleWindowServices;
