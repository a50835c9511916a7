// Sound comparison and helpers for the voice tests.
#include "signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/wait.h>

double Ncc(const short* a, const short* b, int n) {
  double ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  // The sums hold whole numbers, so they are zero only when each sample is zero or n is 0;
  // returning here avoids dividing zero by zero.
  if (aa == 0 || bb == 0) return 0;
  return ab / std::sqrt(aa * bb);
}

Match BestMatch(const short* needle, int n, const Samples& haystack, int from, int to) {
  Match best;
  // The last start must leave room for n samples. A haystack shorter than the needle makes this
  // negative, so the loop never runs and the result keeps ncc 0 and at -1.
  to = std::min(to, static_cast<int>(haystack.size()) - n);
  for (int at = std::max(from, 0); at <= to; ++at) {
    double c = Ncc(needle, haystack.data() + at, n);
    // Strictly greater: of equal matches the earliest wins, and silence or an inverted copy,
    // scoring 0 or less, is never taken.
    if (c > best.ncc) best = {c, at};
  }
  return best;
}

std::vector<Match> WindowMatches(const Samples& original, const Samples& recorded, int window, int skip) {
  std::vector<Match> out;
  // A tail shorter than a window is left out: 1100 samples with window 300 and skip 100 give
  // starts 100, 400 and 700.
  for (int start = skip; start + window <= static_cast<int>(original.size()); start += window)
    out.push_back(BestMatch(original.data() + start, window, recorded, 0, static_cast<int>(recorded.size())));
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // An even count yields the upper of the two middle values: 1, 2, 3, 4 gives 3.
  return v[v.size() / 2];
}

double FractionAtLeast(const std::vector<Match>& matches, double ncc) {
  if (matches.empty()) return 0;
  long n = std::count_if(matches.begin(), matches.end(), [&](const Match& m) { return m.ncc >= ncc; });
  return double(n) / matches.size();
}

std::vector<double> Envelope(const Samples& s) {
  std::vector<double> env;
  for (size_t f = 0; f + 160 <= s.size(); f += 160) {
    double e = 0;
    for (size_t i = f; i < f + 160; ++i) e += double(s[i]) * s[i];
    env.push_back(std::sqrt(e / 160));
  }
  return env;
}

double EnvelopeCorrelation(const std::vector<double>& a, const std::vector<double>& b, int lag) {
  // Only frames present in both count: 90 in a, 100 in b and lag 30 leave 70. A lag at or past the
  // end of b leaves none, and so does a negative one, which turns into a huge unsigned number.
  size_t n = std::min(a.size(), b.size() > size_t(lag) ? b.size() - lag : 0);
  if (n < 2) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
  ma /= n, mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i + lag] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i + lag] - mb) * (b[i + lag] - mb);
  }
  return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa * bb);
}

Samples Noise(int n, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  Samples s(n);
  for (short& v : s) v = static_cast<short>(d(rng));
  return s;
}

Samples ReadRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  Samples s;
  short v;
  while (f.read(reinterpret_cast<char*>(&v), sizeof v)) s.push_back(v);
  return s;
}

void WriteRaw(const std::string& path, const Samples& s) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * sizeof(short)));
}

Samples Speak(const std::string& dir, const std::string& text, const std::string& voice) {
  // The names are fixed, so each call in the same directory overwrites the previous phrase; the
  // samples are already in memory by then.
  std::string wav = dir + "/speech.wav", raw = dir + "/speech8k.raw";
  std::string cmd = "espeak-ng -v " + voice + " -w " + wav + " '" + text + "' 2>/dev/null && sox " + wav +
                    " -r 8000 -c 1 -b 16 -e signed-integer -t raw " + raw + " 2>/dev/null";
  if (Shell(cmd) != 0) return {};
  return ReadRaw(raw);
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array. If it fails,
  // path stays empty and the destructor removes nothing.
  char name[] = "/tmp/parlivox-test-XXXXXX";
  if (mkdtemp(name)) path = name;
}

TempDir::~TempDir() {
  if (!path.empty()) Shell("rm -rf '" + path + "'");
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A shell ended by a signal has no exit status and gives -1, which callers testing for 0 count
  // as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
