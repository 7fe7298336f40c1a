#pragma once
// The settings record of Tessalune and its INI file "Sys.ini".
//
// Every option is named by its INI section and key. The main window owns the master copy;
// per-capture jobs and secondary windows work on copies taken when they start.

#include "core/Modes.h"
#include "core/Rect.h"
#include "settings/Naming.h"

#include <functional>
#include <memory>
#include <string>

namespace tsl {

// USB ids (four hexadecimal digits each) of the portrait and the document camera.
struct CameraProfile {
    std::string portraitProductId;
    std::string portraitVendorId;
    std::string docProductId;
    std::string docVendorId;
};

// Asked by MakeOutputPath in free naming mode; returns false when the user cancels.
using FreeNameProvider = std::function<bool(std::string& name)>;

// Writes one key (section, key, text); false when the write failed.
using KeyWriterFn =
    std::function<bool(const std::string& section, const std::string& key, const std::string&)>;

class CIniFile;

class CSystemParams {
public:
    CSystemParams();

    // --- settings file ------------------------------------------------------------------
    bool SetIniPath(const std::string& path); // creates an empty file when missing
    // Reads every key by its reading rule and range; never writes the file.
    bool LoadSettings();
    bool SaveSettings(); // writes every key in the fixed order
    // A first start: when the settings file holds none of the settings yet (SetIniPath creates
    // a missing one empty), writes every key with the current values. A file that holds any of
    // them is left as it is. False when the file had to be written and could not be.
    bool CreateSettingsFile();
    // Keeps the settings in `store` instead of the file at iniPath (nothing is written to any
    // file). Copies of the record share the store, as they would share the file.
    void UseIniStore(std::shared_ptr<CIniFile> store);
    // SaveSettings through `put`: the fixed order and the failure chain; returns whether the
    // CHANNELS write succeeded.
    bool SaveSettingsWith(const KeyWriterFn& put);

    // Key access (private-profile semantics). Values are at most 259 characters.
    bool WriteKey(const std::string& section, const std::string& key,
                  const std::string& value) const;
    std::string ReadKey(const std::string& section, const std::string& key) const;

    // --- output naming ------------------------------------------------------------------
    bool UpdateSaveFolder();
    // Full output path without extension; empty when the free-name dialog was cancelled or the
    // prefix or free name is not a plain file name.
    // The returned base never names an existing capture: see NextFreeBase.
    std::string MakeOutputPath(const FreeNameProvider& askFreeName = {}) const;
    std::string MakeTempPath() const;

    // --- watermark ----------------------------------------------------------------------
    std::string BuildWatermarkText() const; // UTF-8

    // The current local time of names, day folders and watermarks (`clock`, or the system's).
    LocalTime Now() const;

    // --- fields (INI section / key in the comments) -------------------------------------
    // Stored fields start at their defaults (settings/SettingsTable.h holds every key's default,
    // reading rule and range).
    ColorMode colorMode{};                 // IMAGE/COLOR
    std::string rootFolder;                // FILE/FOLDPATH (default ~/Quillmark)
    std::string saveFolder;                // rootFolder, or rootFolder/yyyymmdd with dateFolder
    int xDpi = 0;                          // IMAGE/XDPI
    int yDpi = 0;                          // IMAGE/YDPI
    int jpegQuality = 0;                   // IMAGE/JPGQuality
    CropMode cropMode{};                   // IMAGE/CUTPAGETYPE
    bool multiDocCrop = false;             // IMAGE/ISMUTICUTPAGE
    Rect captureCropRect;                  // custom rectangle of one capture (never stored)
    int barcodeEnabled = 0;                // OTHER/RECOGNIZE
    bool shutterSound = false;             // SOUND/Play
    int exposure = 0;                      // Camera/Exposure
    bool autoExposure = false;             // Camera/AutoExposure
    std::string prefix;                    // FILE/PREFIX
    std::string prefixList;                // FILE/PRECHOOSE
    int index = 0;                         // IMAGE/INDEX
    NamingMode namingMode{};               // FILE/TypeofImageName
    int noiseSize = 0;                     // IMAGE/NoiseSize
    int docResolutionIndex = 0;            // IMAGE/ResolutionIdx
    int docWidth = 0;                      // IMAGE/DocCamWidth (-1: not chosen yet)
    int docHeight = 0;                     // IMAGE/DocCamHeight
    int portraitResolutionIndex = 0;       // IMAGE/PortraitCapResolutionIdx
    int portraitWidth = 0;                 // IMAGE/PorCamWidth (-1: not chosen yet)
    int portraitHeight = 0;                // IMAGE/PorCamHeight
    int cutLeft = 0;                       // IMAGE/CutLeft
    int cutTop = 0;                        // IMAGE/CutTop
    int cutRight = 0;                      // IMAGE/CutRight
    int cutBottom = 0;                     // IMAGE/CutBottom
    int dateMark = 0;                      // WaterMark/DateMark
    int customMark = 0;                    // WaterMark/Custom
    std::string markText;                  // WaterMark/Name (UTF-8)
    MarkPosition markPosition{};           // WaterMark/Position
    int markSize = 0;                      // WaterMark/Size
    int markTransparency = 0;              // WaterMark/Transparency
    int markColor = 0;                     // WaterMark/Color: red bits 0-7, green 8-15, blue 16-23
    ImageFormat imageFormat{};             // IMAGE/IMG_FORMAT
    int removeShadow = 0;                  // IMAGE/SHADOW
    int correctDeformation = 0;            // IMAGE/DEFORMATION
    int orientationCheck = 0;              // IMAGE/DOCCHECK
    int barcodeToText = 0;                 // IMAGE/BARCODETOFILE
    int rotation = 0;                      // OTHER/ROTATION
    int mergeMode = 0;                     // OTHER/MERGE
    int keepMergeSources = 0;              // OTHER/SRC
    bool stillChannel = false;             // IMAGE/CHANNELS
    Rect docCropRect{0, 0, 100, 100};      // POSITION/Document
    Rect portraitCropRect{0, 0, 100, 100}; // POSITION/Portrait
    PrintMode printMode{};                 // PRINT/TYPE
    int dateFolder = 0;                    // IMAGE/DATEFOLDER
    CameraSide currentCamera = CameraSide::Document; // camera shown live (never stored)
    int sensorClass = 0;                             // 500, 800 or 1000 (never stored)
    PageFileMode pageFileMode{};                     // IMAGE/PDFORTIF
    Language language{};                             // Language/Current
    std::string iniPath;

    CameraProfile profile; // device profile of the two cameras (never stored here)
    LocalTimeFn clock;     // empty: the system clock (tests set a fixed time)

private:
    std::shared_ptr<CIniFile> store_; // null: the file at iniPath
};

} // namespace tsl
