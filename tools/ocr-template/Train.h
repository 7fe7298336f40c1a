#pragma once
// Training of the quadratic-discriminant template: samples, regularised LDA projection,
// per-class models, calibration of the distance scale, and the template file.

#include "Synth.h"

#include <Eigen/Dense>

#include <string>
#include <vector>

namespace tsl::train {

struct Config {
    int dims = 128;    // projected dimensions (rows of the "-TRS" matrix)
    int eigen = 12;    // principal axes kept per class
    int variants = 12; // samples per class and font
    int hard = 12;     // further samples per class and font: small blurred or faded prints
    double ldaRegular = 0.05;
    double shrink = 0.5;     // share of the pooled covariance in every class covariance
    double deltaScale = 1.0; // multiplier of the common minor eigenvalue
    int threads = 2;
    unsigned seed = 1;
    int masterSize = 64;
    bool verbose = true;
};

struct ClassModel {
    Eigen::VectorXd mean;
    Eigen::MatrixXd axes; // m × k, one axis per row
    Eigen::VectorXd weights;
    double divisor = 1;
    double constant = 0;
};

struct Model {
    Eigen::MatrixXd projection; // k × 512
    std::vector<ClassModel> classes;
    std::vector<std::string> labels;
};

// Feature matrix (one 512-float row per sample) and class indices.
struct SampleSet {
    Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> x;
    std::vector<int> label;
};

// The classifier's view of one grey patch: prepared, normalised "LN", features "GRA".
bool PatchFeatures(const cv::Mat& greyPatch, float* out512);
bool CharFeatures(const cv::Mat& charImage, float* out512);

SampleSet GenerateSamples(const std::vector<synth::CharClass>& classes,
                          const std::vector<synth::FontSpec>& fonts, const Config& cfg);

// Samples kept between runs while tuning the fit: `key` describes what made them. Loading
// fails (and `set` stays as it was) when the file is missing, cut, was made with another key
// or names a class outside 0 … classCount − 1.
bool SaveSamples(const SampleSet& set, const std::string& key, const std::string& path);
bool LoadSamples(SampleSet& set, const std::string& key, int classCount, const std::string& path);

Model Fit(const SampleSet& samples, const std::vector<synth::CharClass>& classes,
          const Config& cfg);

// Writes the template ("NEW:RLDA_PLUS_MQDF", LN, GRA, Cos) through a temporary file.
bool WriteTemplate(const Model& model, const std::string& path);

// Measured distance distributions of a template and the affine map chosen from them.
struct Calibration {
    double scale = 1, offset = 0;
    std::vector<double> correct, turned, blobs, pictures;
};
Calibration Calibrate(const std::string& templatePath, const std::vector<synth::CharClass>& classes,
                      const std::vector<synth::FontSpec>& fonts, const Config& cfg);
void ApplyCalibration(Model& model, const Calibration& cal);

// Non-character marks of the kinds a page holds (rules, dots, blots, picture texture).
cv::Mat RandomBlob(std::mt19937& rng, int size, int* kindOut = nullptr);

} // namespace tsl::train
