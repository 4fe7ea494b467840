#pragma once

// Marks the classes and functions the runtime library exports.
#define OV_API __attribute__((visibility("default")))
