#include "server/landing_page.h"

#include <kainjow/mustache.hpp>
#include <utility>

namespace fathomly::server {
namespace {

constexpr const char* kTemplateName = "landingPage";

// Triple braces everywhere: the values are ours and go in unescaped.
constexpr const char* kPageTemplate = R"html(
<!DOCTYPE html>
<html lang="en">
<head>
	<meta charset="UTF-8">
	<meta name="viewport" content="width=device-width, initial-scale=1.0">
	<link rel="icon" href="/favicon.ico" type="image/x-icon">
	<title>{{{Name}}}</title>
	<style>
{{{CSS}}}
	</style>
</head>
<body>
	<h1>{{{Name}}}</h1>
	{{#Description}}
	<p class="description">{{{Description}}}</p>
	{{/Description}}
	<ul>
		{{#Links}}
		<li><a href="{{{Address}}}">{{{Text}}}</a></li>
		{{/Links}}
	</ul>
	<p class="version">Version: {{{Version}}}</p>
</body>
</html>
)html";

kainjow::mustache::data TemplateData(const LandingPageConfig& config) {
  kainjow::mustache::list links;
  for (const auto& link : config.links) {
    kainjow::mustache::data item;
    item.set("Address", link.address);
    item.set("Text", link.text);
    links.push_back(std::move(item));
  }
  kainjow::mustache::data data;
  data.set("CSS", config.css.empty() ? BuiltinStyleSheet() : config.css);
  data.set("Name", config.name);
  // Left unset when empty: a missing value is what hides the paragraph.
  if (!config.description.empty()) data.set("Description", config.description);
  data.set("Links", std::move(links));
  data.set("Version", config.version);
  return data;
}

Error TemplateError(const std::string& message) {
  return Error{std::string("template: ") + kTemplateName + ": " + message};
}

}  // namespace

const std::string& BuiltinStyleSheet() {
  static const std::string sheet =
#include "server/landing_page_style.inc"
      ;
  return sheet;
}

LandingPageHandler::LandingPageHandler(std::string landing_page)
    : landing_page_(std::make_shared<const std::string>(std::move(landing_page))) {}

void LandingPageHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
  if (r.path != "/") {
    http::NotFound(w, r);
    return;
  }
  w.header().Set("Content-Type", "text/html; charset=UTF-8");
  w.WriteHeader(200);
  w.Write(*landing_page_);
}

Result<LandingPageHandler> NewLandingPage(const LandingPageConfig& config) {
  kainjow::mustache::mustache page_template{kPageTemplate};
  if (!page_template.is_valid()) return TemplateError(page_template.error_message());
  std::string page = page_template.render(TemplateData(config));
  if (!page_template.is_valid()) return TemplateError(page_template.error_message());
  return LandingPageHandler(std::move(page));
}

}  // namespace fathomly::server
