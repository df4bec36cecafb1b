#pragma once

// The retained views call the UI core by the name its users know it by.
namespace velmor::rml {}
namespace Rml = velmor::rml;
