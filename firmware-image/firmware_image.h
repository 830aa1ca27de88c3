// The bridge firmware as the host carries it: the raw 8051 image from address
// 0x0000, made from the firmware build (firmware_image.cpp is generated, never
// edited or committed).
#pragma once

extern const unsigned char firmware_image[];
extern const int firmware_image_length;   // bytes; below 0x1000
