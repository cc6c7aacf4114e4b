#pragma once

#include <exception>
#include <memory>

class ShotDocument;

// How a finished capture is handed over.
enum class CaptureAction { save, copy, share };

// What a capture session delivers, once.
struct CaptureResult {
    enum class Outcome { cancelled, failure, success };

    Outcome outcome = Outcome::cancelled;
    std::exception_ptr error;               // failure
    std::shared_ptr<ShotDocument> document; // success
    CaptureAction action = CaptureAction::save;

    static CaptureResult cancelled() { return {}; }
    static CaptureResult failure(std::exception_ptr error) {
        return {Outcome::failure, std::move(error), {}, {}};
    }
    static CaptureResult success(std::shared_ptr<ShotDocument> document, CaptureAction action) {
        return {Outcome::success, {}, std::move(document), action};
    }
};
