/*
 * Holds one table of dialog texts per language and returns the one the flag selects.
 */
#include "launcher/Texts.h"

// The download pages are settings of the build.
#ifndef QV_PLOTTER_URL_JA
#define QV_PLOTTER_URL_JA "https://ja.example.com/r/qv_graph"
#endif
#ifndef QV_PLOTTER_URL_EN
#define QV_PLOTTER_URL_EN "https://en.example.com/r/qv_graph"
#endif

namespace quorvel::launcher {

const Texts& TextsFor(bool japanese) {
  // Values are matched to the fields of Texts by position. All are plain strings, so the compiler
  // would not notice two swapped entries; change both tables together with the struct.
  static const Texts kJapanese = {
      "Meiryo UI",
      "Quorvel Plotter を起動できませんでした。\n"
      "弊社ウェブサイトからQuorvel Plotter をダウンロードして、インストールしてください。",
      QV_PLOTTER_URL_JA,
      "ファイルを開くウィンドウの選択",
      "OK",
      "キャンセル",
      "Quorvel Plotter にファイルを渡せませんでした。",
  };
  static const Texts kEnglish = {
      "Arial",
      "Could not open Quorvel Plotter.\n"
      "Please download and install the Quorvel Plotter software from our website:",
      QV_PLOTTER_URL_EN,
      "Open with",
      "OK",
      "Cancel",
      "Could not hand the file over to Quorvel Plotter.",
  };
  // Both tables are static, so the returned reference stays valid after the call.
  return japanese ? kJapanese : kEnglish;
}

}  // namespace quorvel::launcher
