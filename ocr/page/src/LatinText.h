#pragma once
// Line helpers for Latin text inside Chinese lines (LatinText.cpp), used by the line lattice.

#include <opencv2/core.hpp>

#include <functional>
#include <utility>
#include <vector>

namespace tsl {

// Splits column runs that are probably two touching Latin letters (lower than a hanzi, wide
// enough for two letters, thin in the middle, and not `readAlone`) at their thinnest column.
void SplitJoinedLetters(std::vector<std::pair<int, int>>& runs, const std::vector<int>& profile,
                        const cv::Mat& binaryLine, int charHeight,
                        const std::function<bool(int first, int last)>& readAlone);

// True when no column run of the line is as wide and as high as a hanzi.
bool HasNoHanzi(const cv::Mat& binaryLine, const std::vector<std::pair<int, int>>& runs,
                int charHeight);

// The row most character runs end on (the base line of the Latin letters); -1 when the line
// has too few characters to tell.
int EstimateBaseline(const cv::Mat& binaryLine, const std::vector<std::pair<int, int>>& runs,
                     int charHeight);

} // namespace tsl
