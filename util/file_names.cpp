/*
 * Names are joined from their parts as given, without zero padding: the number 3 and the text "3"
 * both give GAME3.KEY for "KEY".
 */
#include "util/file_names.h"

namespace mrak {

std::string GameFileName(const std::string& dbNumber, const std::string& extension) {
  return "GAME" + dbNumber + "." + extension;
}

std::string GameFileName(int dbNumber, const std::string& extension) {
  return GameFileName(std::to_string(dbNumber), extension);
}

std::string QuestionFileName(const std::string& dbNumber, const std::string& extension) {
  return "QUES" + dbNumber + "." + extension;
}

}  // namespace mrak
