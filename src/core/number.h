#pragma once
// Rounding as figures are shown and compared: the binary value rounded to the nearest n-decimal
// number (ties to even), never a negative zero. Every "write only when it changes" check compares
// these rounded values.
namespace core {

double round_half_even(double x, int n);

}  // namespace core
