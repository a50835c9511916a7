// Sound comparison and helpers for the voice tests: test signals, spoken phrases,
// raw files, and measures that tolerate the small slips of real sound devices.
#pragma once

#include <string>
#include <vector>

using Samples = std::vector<short>;

// Normalised cross-correlation of two equal-length stretches (0 when either is silent).
double Ncc(const short* a, const short* b, int n);

// The best NCC of `needle` anywhere inside `haystack` with its start in [from, to].
struct Match {
  double ncc = 0;
  int at = -1;
};
Match BestMatch(const short* needle, int n, const Samples& haystack, int from, int to);

// Cuts `original` into windows of `window` samples (from `skip` on) and finds each one in
// `recorded` on its own, so that slips of alignment between windows do not matter.
std::vector<Match> WindowMatches(const Samples& original, const Samples& recorded, int window, int skip);
double Median(std::vector<double> v);
double FractionAtLeast(const std::vector<Match>& matches, double ncc);

// RMS per 20 ms frame, and the Pearson correlation of two such envelopes over their
// common length after shifting `b` by `lag` frames.
std::vector<double> Envelope(const Samples& s);
double EnvelopeCorrelation(const std::vector<double>& a, const std::vector<double>& b, int lag = 0);

// Deterministic white noise of the given peak amplitude.
Samples Noise(int n, int amplitude, unsigned seed);

Samples ReadRaw(const std::string& path);
void WriteRaw(const std::string& path, const Samples& s);

// Speaks `text` with espeak-ng and resamples it to 8 kHz mono with sox; empty on failure.
Samples Speak(const std::string& dir, const std::string& text, const std::string& voice = "en");

// A fresh directory under /tmp, removed by the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// Runs a shell command; its exit status.
int Shell(const std::string& command);
