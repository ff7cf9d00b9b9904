#pragma once

#include <string>

// Base64 with the recordings' file-name alphabet ("-" for 62, "," for 63),
// without padding: how a number is written into a recording's name.
std::string EncodeFileNameBase64(const std::string& bytes);

// "2024MMDD_HHMMSS_D_<number encoded>" for the n-th of many synthetic calls:
// date, time and direction vary with n. Without an extension.
std::string SyntheticRecordingBase(int n, const std::string& number);
