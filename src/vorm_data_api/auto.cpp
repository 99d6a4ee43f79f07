// Client of the graph-centre and dashboard web service: graph entries
// (create, query, delete, upload), dashboard elements and dashboard layout.
#include <vorm/vorm.hpp>
#include <vorm/web.hpp>

namespace py = pybind11;

namespace {

// Every imported name used below (uuid, json, List, _get_global_var, urljoin, http) is looked up
// through this module handle at call time.
vorm::Module M;

const char *MODULE_DOC = R"doc(研究平台图表中心与仪表盘的接口。

图表中心与仪表盘均以 类型(个人/公共)、用户、path、name 为键，存储后的条目以
bussiness_id (UUID 文本) 标识。本模块只操作当前用户的个人条目。
用 graph_upload_user_define 上传的图片归上传者所有，之后的更新也须由上传者完成。

示例:

1. 上传当前 matplotlib 图片::

    import matplotlib.pyplot as plt
    from vorm_data_api.chart import chart_save_current_plt_to_base64_str
    from vorm_data_api.auto import graph_upload_user_define

    plt.plot([1, 2, 3], [3, 1, 2])
    graph_upload_user_define("/自定义", "示例图", chart_save_current_plt_to_base64_str())

2. 为每个期货指数品种在同一路径下创建单线图::

    from vorm_data_api.auto import graph_create

    for symbol in ["cu", "al", "zn"]:
        graph_create("/期货指数", symbol, "(CURVE_SOLO (SERIE %s_index:close))" % symbol)

3. 查询该路径并按 bussiness_id 删除查到的全部记录::

    from vorm_data_api.auto import graph_query, graph_delete

    for record in graph_query("/期货指数") or []:
        graph_delete(record["bussiness_id"])
)doc";

// Width and height of a picture element at scale 1.
const int WIDTH = 500;
// add_param divides a picture's height by this and its width by WIDTH, so a picture at the default
// 500 by 340 gets a scale of 1 in both.
const int HEIGHT = 340;

// The reply of `path` as the call hands it back: exactly `kind` (a JSON list
// or text) or None; any other reply is refused naming the endpoint and what
// the call wanted (`wanted`).
py::object checked_reply(const char *path, py::object reply, vorm::Kind kind, const char *wanted) {
    // None passes through unchanged. The kind check is exact, so a reply of the wanted kind's
    // subclass is refused as well.
    if (!reply.is_none() && !vorm::is_exact(reply, kind)) vorm::refuse_reply_kind(path, reply, wanted);
    return reply;
}

// One configuration entry, read afresh from the global mapping.
py::object config(const char *key) { return vorm::getitem(M["_get_global_var"](), py::str(key)); }

// The graph centre's address, read afresh; Exception where none is set or it
// lacks http:// or https://.
py::object centre_url() { return vorm::configured_url(M["_get_global_var"](), "the graph centre"); }

// The reply's `data` of a POST of `body` to `endpoint`, the address of the
// graph centre's `path`; a reply of code 0 without `data`, or a body that is
// no JSON, is refused naming `path`.
py::object post(const char *path, py::handle endpoint, py::handle body, py::handle headers) {
    return vorm::reply_data(path, [&] {
        return M["http"](endpoint, py::arg("post_data") = body, py::arg("headers") = headers);
    });
}

// url, then headers, then the request to urljoin(url, path).
py::object call_joined(const char *path, const py::dict &body) {
    // The url is read before the headers and before any request, so a missing or malformed address
    // raises without the headers being read.
    py::object url = centre_url();
    py::object headers = config("headers");
    // This differs from call_concat only in how the endpoint is formed: here through the package's
    // urljoin, there by plain concatenation.
    py::object endpoint = M["urljoin"](url, py::str(path));
    return post(path, endpoint, body, headers);
}

// url, then headers, then the request to url + path.
py::object call_concat(const char *path, const py::dict &body) {
    py::object url = centre_url();
    py::object headers = config("headers");
    // The configured url is kept whole, with path appended to it unchanged.
    return post(path, vorm::add(url, py::str(path)), body, headers);
}

// None and the empty string both count as absent, so an empty name is left out of a request body.
bool nonempty_text(py::handle v) { return !v.is_none() && vorm::truthy(v); }

void set_return_annotation(py::object f, const char *type) { vorm::returns(f, type); }

// Each element gets a fresh random UUID4 as its id text.
py::str new_id() { return vorm::str(M["uuid"].attr("uuid4")()); }

// Every record starts at left 0 and top 0; lay_out sets its real position later.
py::dict element_record(py::str id, const char *name, py::dict props, int width, int height) {
    py::dict record;
    record["id"] = id;
    record["name"] = py::str(name);
    record["propsData"] = props;
    record["left"] = py::int_(0);
    record["top"] = py::int_(0);
    record["width"] = py::int_(width);
    record["height"] = py::int_(height);
    return record;
}

// Rows top to bottom, each left to right: every element of a row gets the
// row's top; each starts where the one to its left ends; the next row starts
// below the tallest element placed so far. Records are changed in place.
py::list lay_out(const py::list &element_lst) {
    // result holds the records in layout order. start_top is the top of the current row, and
    // next_top is the lowest bottom placed so far.
    py::list result;
    py::object start_top = py::int_(0);
    py::object next_top = py::int_(0);
    for (py::handle row : py::iter(element_lst)) {  // live iteration, as a for statement
        py::object level = py::reinterpret_borrow<py::object>(row);
        Py_ssize_t n = vorm::len(level);
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Each entry's value is the element's record dict, which is changed in place, so the
            // caller's element objects keep the new positions.
            py::object item = vorm::getitem(level, py::int_(i)).attr("value");
            if (i == 0) {
                vorm::setitem(item, py::str("top"), start_top);
                vorm::setitem(item, py::str("left"), py::int_(0));
            } else {
                py::object pre_item = vorm::getitem(level, py::int_(i - 1)).attr("value");
                vorm::setitem(item, py::str("top"), start_top);
                // For example, the row [picture 500×340, title 500×30] gives the picture left 0
                // and the title left 0+500=500, both at top 0; the next row's top is max(340,
                // 30)=340.
                vorm::setitem(item, py::str("left"),
                              vorm::add(vorm::getitem(pre_item, py::str("left")),
                                        vorm::getitem(pre_item, py::str("width"))));
            }
            result.append(item);
            py::object bottom = vorm::add(start_top, vorm::getitem(item, py::str("height")));
            // next_top only ever grows, so each row starts below the bottom of the tallest element
            // placed so far.
            if (vorm::compare(bottom, next_top, Py_GT)) next_top = bottom;
        }
        // An empty row leaves start_top unchanged and adds no space.
        start_top = next_top;
    }
    return result;
}

// Picture records get their size relative to the default picture.
py::list add_param(py::list result) {
    // Only Img1 records get a param; title records pass through unchanged.
    for (py::handle record : result) {
        if (!vorm::eq(vorm::getitem(record, py::str("name")), py::str("Img1"))) continue;
        py::dict param;
        param["background"] = py::str("T");
        // Division here is true division, so a picture 340 high gets height 1.0 and one 170 high
        // gets 0.5.
        param["height"] = vorm::truediv(vorm::getitem(record, py::str("height")), py::int_(HEIGHT));
        param["width"] = vorm::truediv(vorm::getitem(record, py::str("width")), py::int_(WIDTH));
        vorm::setitem(record, py::str("param"), param);
    }
    return result;
}

}  // namespace

VORM_MODULE(auto, m) {
    // The module handle is bound before the imports below are stored through it.
    M.bind(m);
    m.doc() = MODULE_DOC;

    M.import("uuid");
    M.import("json");
    M.from_import("typing", {"List"});
    M.from_import("vorm_data_api", {"_get_global_var"});
    M.from_import("vorm_data_api.util", {"urljoin", "http"});

    // ---- graph centre

    M.def("graph_create", {"path: str", "name: str", "content: str"},
          "图表中心创建\n\n"
          ":param path: 路径\n:param name: 名称\n:param content: 图表语法文本\n:return: 新图表的 id",
          [](vorm::Args &a) -> py::object {
              vorm::check_str(a[0], "path");
              vorm::check_str(a[1], "name");
              vorm::check_str(a[2], "content");
              py::dict body;
              body["kind"] = py::str("person");
              body["path"] = a[0];
              body["name"] = a[1];
              body["content"] = a[2];
              const char *path = "/graphcenter2/create";
              // The reply must be the new id as text, or None.
              return checked_reply(path, call_joined(path, body), vorm::Kind::Str, "the new graph's id (text)");
          });

    set_return_annotation(
        M.def("graph_query", {"path: str", "name: str = None"},
              "图表中心查询\n\n"
              ":param path: 路径\n:param name: 名称，为空时查询路径下全部图表\n"
              ":return: 图表记录列表，每条记录含 bussiness_id",
              [](vorm::Args &a) -> py::object {
                  vorm::check_str(a[0], "path");
                  vorm::check_str(a[1], "name", true);
                  py::dict body;
                  body["path"] = a[0];
                  // name is sent only when it is non-empty; otherwise the query covers every graph
                  // under path.
                  if (nonempty_text(a[1])) body["name"] = a[1];
                  const char *path = "/graphcenter2/query";
                  return checked_reply(path, call_joined(path, body), vorm::Kind::List, "a list of graph records");
              }),
        "list");

    set_return_annotation(
        M.def("graph_delete", {"bussiness_id: str"},
              "图表中心删除\n\n:param bussiness_id: 要删除的图表的 id",
              [](vorm::Args &a) -> py::object {
                  vorm::check_str(a[0], "bussiness_id");
                  py::dict body;
                  body["bussiness_id"] = a[0];
                  const char *path = "/graphcenter2/delete";
                  return checked_reply(path, call_joined(path, body), vorm::Kind::Str, "text");
              }),
        "str");

    set_return_annotation(
        M.def("graph_upload_user_define", {"path: str", "name: str", "base64_str: str"},
              "图表中心上传自定义的绘图\n\n"
              ":param path: 路径\n:param name: 名称\n:param base64_str: 图片的 Base64 PNG 文本",
              [](vorm::Args &a) -> py::object {
                  vorm::check_str(a[0], "path");
                  vorm::check_str(a[1], "name");
                  vorm::check_str(a[2], "base64_str");
                  const char *path = "/graphcenter2/uploaduserdefine";
                  // Unlike call_joined, this forms the endpoint before reading the headers; the
                  // url is still read first.
                  py::object endpoint = M["urljoin"](centre_url(), py::str(path));
                  py::dict body;
                  body["path"] = a[0];
                  body["name"] = a[1];
                  body["base64_str"] = a[2];
                  py::object headers = config("headers");
                  return checked_reply(path, post(path, endpoint, body, headers), vorm::Kind::Str,
                                       "the uploaded graph's id (text)");
              }),
        "str");

    // ---- dashboard elements

    py::object element = vorm::ClassBuilder(M, "DashboardElement").make();

    {
        vorm::ClassBuilder c(M, "DashboardZ7Title5", {element}, "仪表盘中的文字组件，格式同word模板中的Z7Title5");
        c.method("__init__", {"self", "title: str"}, "创建Z7Title5\n\n:param title: 文字内容",
                 [](vorm::Args &a) -> py::object {
                     vorm::check_str(a[1], "title");
                     py::dict props;
                     props["content"] = a[1];
                     // A title element always has a fixed size of 500 by 30.
                     a[0].attr("value") = element_record(new_id(), "Z7Title5", props, 500, 30);
                     return py::none();
                 });
        c.make();
    }

    {
        vorm::ClassBuilder c(M, "DashboardImg1", {element},
                             "仪表盘中的图片组件\n\n"
                             "图片来自图表中心，由已存图表(个人或公共)的 bussiness_id 指定；"
                             "用 graph_upload_user_define 上传的图片由上传者维护。\n"
                             "也可直接给出图表语法文本，不经图表中心，由服务绘制。\n"
                             "两者都给出时使用语法文本。");
        c.method("__init__", {"self", "title: str", "bussiness_id: str = None", "grammar: str = None"},
                 "创建仪表盘中图片组件\n\n"
                 ":param title: 标题\n:param bussiness_id: 图表中心中图表的 id\n:param grammar: 图表语法文本",
                 [](vorm::Args &a) -> py::object {
                     vorm::check_str(a[1], "title");
                     vorm::check_str(a[2], "bussiness_id", true);
                     vorm::check_str(a[3], "grammar", true);
                     py::dict props;
                     props["title"] = a[1];
                     // grammar wins when both are given, and bussiness_id is used only when
                     // grammar is empty; with neither, the call raises before an id is drawn or a
                     // record is built.
                     if (nonempty_text(a[3]))
                         props["gramContent"] = a[3];
                     else if (nonempty_text(a[2]))
                         props["bussinessId"] = a[2];
                     else
                         vorm::raise_exception("must provide grammar or bussiness_id");
                     // A picture starts at the default size, so add_param gives it a scale of 1
                     // unless the caller resizes its record.
                     a[0].attr("value") = element_record(new_id(), "Img1", props, WIDTH, HEIGHT);
                     return py::none();
                 });
        c.make();
    }

    // ---- dashboards

    set_return_annotation(
        M.def("dashboard_create", {"path: str", "name: str", "element_lst: List"},
              "仪表盘创建，默认使用行模式自动布局\n\n"
              ":param path: 路径\n:param name: 名称\n"
              ":param element_lst: list of list of DashboardElement，每个内层列表为一行，自上而下，行内自左而右\n"
              ":return: 新仪表盘的 id",
              [](vorm::Args &a) -> py::object {
                  vorm::check_str(a[0], "path");
                  vorm::check_str(a[1], "name");
                  vorm::check_list(a[2], "element_lst");
                  // Layout runs before the url is read, so the caller's records are positioned in
                  // place even when the configuration or the request fails afterwards.
                  py::list content = add_param(lay_out(a[2]));
                  py::object url = centre_url();
                  py::object headers = config("headers");
                  const char *path = "/officetemplate/add";
                  py::object endpoint = vorm::add(url, py::str(path));
                  py::dict body;
                  body["kind"] = py::str("person");
                  body["type"] = py::str("png");
                  body["path"] = a[0];
                  body["name"] = a[1];
                  // The layout goes out as a JSON text string inside the JSON body, not as a
                  // nested list.
                  body["content"] = M["json"].attr("dumps")(content);
                  return checked_reply(path, post(path, endpoint, body, headers), vorm::Kind::Str,
                                       "the new dashboard's id (text)");
              }),
        "str");

    set_return_annotation(
        M.def("dashboard_query", {"path: str = None", "name: str = None"},
              "仪表盘查询\n\n"
              "path 与 name 都不给时，返回当前用户的全部个人仪表盘；name 缩小查询范围。\n\n"
              ":param path: 路径\n:param name: 名称",
              [](vorm::Args &a) -> py::object {
                  vorm::check_str(a[0], "path", true);
                  vorm::check_str(a[1], "name", true);
                  py::dict body;
                  // path is always sent, None included, while name is sent only when it is
                  // non-empty.
                  body["path"] = a[0];
                  if (nonempty_text(a[1])) body["name"] = a[1];
                  const char *path = "/officetemplate/query";
                  // Dashboard queries append the path to the url as it stands.
                  return checked_reply(path, call_concat(path, body), vorm::Kind::List, "a list of dashboards");
              }),
        "List");

    M.def("dashboard_delete", {"bussiness_id: str"}, "仪表盘删除\n\n:param bussiness_id: 要删除的仪表盘的 id",
          [](vorm::Args &a) -> py::object {
              vorm::check_str(a[0], "bussiness_id");
              py::dict body;
              body["bussiness_id"] = a[0];
              // Delete joins through urljoin, while dashboard create and query concatenate the
              // path onto the url.
              const char *path = "/officetemplate/delete2";
              return checked_reply(path, call_joined(path, body), vorm::Kind::Str, "text");
          });
}
