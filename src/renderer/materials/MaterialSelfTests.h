#pragma once

// The material resource table's self-test. Until its subsystem lands it says what is missing and fails.
bool RendererMaterialResourceTable_RunSelfTest();
