/*
 * Translates the options of an Invocation into the settings images and DCX pages are read with.
 * The small functions for the fax mode and the threshold feed the larger ones, so that reading
 * images, reading DCX pages and fitting to a fax page take the same choice from the same options.
 */
#include "tools/commands/page_settings.h"

#include "tools/formats/pdf_render.h"
#include "tools/io/dcx_write.h"

namespace quire_cli {

FaxMode FaxModeOf(const Invocation& invocation) {
  FaxMode mode = FaxMode::kNone;
  if (invocation.fax) {
    // The result is not looked at: mode starts as kNone.
    ParseFaxMode(*invocation.fax, &mode);
  }
  return mode;
}

std::optional<BilevelMethod> ChosenBilevel(const Invocation& invocation) {
  // Tested before the threshold, so --dither wins where both are set, as in ThresholdOf.
  if (invocation.bDither) {
    return BilevelMethod{kMiddleGrey, true};
  }
  // 0 is a threshold like others; only a negative value means none was given.
  if (invocation.nThreshold >= 0) {
    return BilevelMethod{invocation.nThreshold, false};
  }
  return std::nullopt;
}

int ThresholdOf(const Invocation& invocation) {
  return invocation.bDither ? kMiddleGrey : invocation.nThreshold;
}

ReadSettings ImageReadSettings(const Invocation& invocation) {
  ReadSettings settings;
  settings.nThreshold = ThresholdOf(invocation);
  settings.bDither = invocation.bDither;
  settings.nMaxPixels = invocation.maxPixels.value_or(kDefaultMaxPixels);
  settings.fax = FaxModeOf(invocation);
  settings.bKeepGrey = settings.fax != FaxMode::kNone;
  settings.rendering = CanRenderPdf() ? PdfRendering::kIsolated : PdfRendering::kOff;
  if (invocation.dpi) {
    settings.renderDpi = Resolution{invocation.dpi->x, invocation.dpi->y};
  }
  settings.bVerbose = invocation.bVerbose;
  return settings;
}

PageWanted DcxPageWanted(const Invocation& invocation, bool bBilevel, bool bBlackAndWhiteAsIs,
                         const char* pszOutputKind) {
  // Filled by position, so the order must follow the members of PageWanted.
  PageWanted wanted{ThresholdOf(invocation), bBilevel, bBlackAndWhiteAsIs, pszOutputKind,
                    invocation.maxPixels.value_or(kDefaultMaxPixels)};
  wanted.bDither = invocation.bDither;
  return wanted;
}

PageWanted OutputPageWanted(const Invocation& invocation, const OutputChoice& choice) {
  // bDcx is tested before format here and below: for a DCX output, format is not consulted.
  bool bPcx = !choice.bDcx && choice.format == ImageFormat::kPcx;
  return DcxPageWanted(invocation, choice.bDcx || HoldsBilevelOnly(choice.format),
                       choice.bDcx || bPcx,
                       choice.bDcx ? kDcxPageKind : OutputKindOf(choice.format));
}

std::string FitToFaxAsAsked(const Invocation& invocation, Picture* pPicture) {
  FaxMode mode = FaxModeOf(invocation);
  if (mode == FaxMode::kNone) {
    return {};
  }
  return FitToFax(mode, ChosenBilevel(invocation), invocation.maxPixels.value_or(kDefaultMaxPixels),
                  pPicture);
}

}  // namespace quire_cli
