// SPDX-License-Identifier: GPL-3.0-or-later
// From complex baseband to characters. Estimates the dot length from the
// keying's transition rhythm, turns every dot-long window into a
// log-likelihood ratio of key-down against key-up (Rician against
// Rayleigh, with the noise measured by the front end and the key-down level
// tracked), finds record headers with a small dynamic programme, and then
// copies each record with a dynamic programme over time and position in the
// record: header letters fixed, each later position one of the ten symbols,
// word gaps after each group, a little timing slack per character.
// Per-character confidence comes from max-marginals of that programme.
// Keying outside records goes through a plain hard-decision Morse copy.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvalt::audio {

struct KeyedItem {
    bool IsRecord = false;
    std::int64_t Start = 0;  // baseband step of the first character
    std::string Text;
    std::vector<double> Confidence;
};

class KeyingDecoder {
  public:
    explicit KeyingDecoder(double basebandRate);
    ~KeyingDecoder();
    KeyingDecoder(const KeyingDecoder&) = delete;
    KeyingDecoder& operator=(const KeyingDecoder&) = delete;

    void Append(const std::vector<std::complex<float>>& baseband, const std::vector<float>& noise);
    // Decodes as far as the data allows; at the end of input (final) also
    // what would otherwise wait for more. Completed items go to out.
    void Process(bool final, std::vector<KeyedItem>& out);

    // The dot length found, in seconds, or 0 while unknown.
    double DotSeconds() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvalt::audio
