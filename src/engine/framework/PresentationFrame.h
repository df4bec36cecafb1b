#pragma once

// Frame-rate cap and presentation pacing. The server presents nothing, so a presentation frame
// holds nothing back.
inline void Common_BeginPresentationFrame(bool /*paced*/) {}
