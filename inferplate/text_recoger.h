// Text recogniser: reads the characters of one rectified plate line. Its network gives, for each of
// T steps across the line, a score per character class (the last class is the blank); the scores are
// turned into text through the character dictionary, greedily or as several scored candidates.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "inferplate/Quillon.h"
#include "inferplate/openvino_ctrl.h"

namespace Quillon::inline inferplate_impl {

class TextRecoger {
  public:
    // Builds the network with one request (raising what OpenVinoCtrl raises) and loads the
    // dictionary; a dictionary that fails to load stays empty and yields no readings.
    TextRecoger(std::string modelPath, std::string weightsPath, std::string charDictPath,
                std::string ordMapPath, std::string device);
    virtual ~TextRecoger();
    TextRecoger(const TextRecoger&) = delete;
    TextRecoger& operator=(const TextRecoger&) = delete;

    uint32_t Submit(const cv::Mat& plate);
    // Appends the readings of the oldest submitted line (the list is not emptied first).
    uint32_t Fetch(std::vector<LicensePlateID>& readings);

    void SetDecodingMode(bool candidateSearch) { candidateSearch_ = candidateSearch; }
    bool GetDecodingMode() const { return candidateSearch_; }
    OpenVinoCtrl& Network() { return *network_; }
    const std::vector<std::string>& Dictionary() const { return dictionary_; }

  private:
    std::unique_ptr<OpenVinoCtrl> network_;
    std::vector<std::string> dictionary_;
    bool candidateSearch_ = false;
    OutputBlobs fetched_;
};

}  // namespace Quillon::inline inferplate_impl
