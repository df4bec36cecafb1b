#pragma once

// Cube kinds of an image: a plain 2D image, six files named by axis or by camera direction, a
// volume and an array.
enum cubeFiles_t { CF_2D = 0, CF_NATIVE = 1, CF_CAMERA = 2, CF_VOLUME = 3, CF_ARRAY = 4 };
