#include "store/pull_api.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/fn.h"
#include "store/db.h"
#include "store/index_access.h"
#include "store/lru.h"
#include "store/pull_parser.h"
#include "store/util.h"
#include "store/value_order.h"

namespace zorva::store::pull_api {

namespace {

using db::Datom;
using db::DB;
using namespace pull_parser;
using Cursor = impl::persistent_sorted_set::Cursor<Datom>;

// Parsed patterns hold only records where records are expected, so the
// engine reads them without a type test; pull_impl checks what it is given.
// (Straight from the heap pointer: the checked accessor is an out-of-line call
// on every attribute of every entity.)
const Record& rec(const Value& v) { return *static_cast<const Record*>(static_cast<const Object*>(v.heap_ptr())); }

const Record& checked(const Value& v, const RecordType& type) {
  const Record* r = as_record(v, type);
  if (r == nullptr) throw_type_error(type.name(), v);
  return *r;
}

// The index order's key for an entity id: ids are integers in datoms.
db::EntityId eid_of(const Value& id) {
  if (id.is_int()) return db::EntityId(id.as_int());
  if (id.is_double() && std::trunc(id.as_double()) == id.as_double())
    return db::EntityId(static_cast<std::int64_t>(id.as_double()));
  return db::EntityId(-1);  // a number no datom carries
}

bool same_attr(const Value& key, const Datom& d) { return db::cmp_attr_quick(key, d.a) == 0; }

// attr_key without the call for the usual keyword name.
Value key_of(const Value& name) { return name.is_keyword() ? name : attr_key(name); }

// The value of a many-valued attribute frame has reached the attribute's
// limit (a number, possibly not an integer).
bool at_limit(const Value& limit, std::size_t count) {
  if (limit.is_int()) return static_cast<std::int64_t>(count) >= limit.as_int();  // the usual limit, inline
  return !limit.is_nil() && compare(Value(static_cast<std::int64_t>(count)), limit) >= 0;
}

// The values an attribute frame starting at c will likely take: its
// attribute's datoms in c's leaf (all of them, usually), within the limit,
// so that the vector is allocated once.
std::size_t run_length(const Cursor& c, const Value& limit) {
  const std::span<const Datom> leaf = c.chunk();
  std::size_t n = 1;
  while (n < leaf.size() && leaf[n].a.identical(leaf[0].a)) ++n;
  if (limit.is_int() && limit.as_int() >= 0) n = std::min(n, static_cast<std::size_t>(limit.as_int()));
  return n;
}

void skip_attr(Cursor& c, const Value& key) {
  while (c.valid() && same_attr(key, c.key())) c.next();
}

// identity: identity_fn(), read once by the caller.
Value apply_xform(const Record& attr, Value v, const Value& identity) {
  const Value& f = attr.field(kXform);
  if (f.identical(identity)) return v;
  return call_fn(f, {std::move(v)});
}

enum class FrameKind : std::uint8_t { attrs, reverse, multival, multival_ref };

// One frame of the walk. Entity frames (Attrs, then Reverse for the same
// entity) accumulate a map; attribute frames (Multival, MultivalRef) a vector.
struct Frame {
  FrameKind kind = FrameKind::attrs;
  const Record* pattern = nullptr;  // entity frames: their pattern; MultivalRef: the enclosing one
  Value attr;                       // Attrs: an attribute met by the wildcard walk; attribute frames: theirs
  Value key;                        // the datoms' attribute for `attr`, when known (a string name's is itself)
  std::size_t next = 0;             // position of the next pattern attribute (forward or reverse)
  std::span<const Value> attrs;     // entity frames: the pattern's forward attributes (read once)
  db::DatomSlice slice;             // keeps the walked range alive
  Cursor datoms;                    // the datoms still to walk
  std::optional<MapBuilder> map;
  VectorBuilder vec;
  Value id;
  db::EntityId eid;

  // How to restore the path state when this entity's result is taken in.
  bool undo_seen = false;
  Value limit_attr;  // nil: the limits were not changed
  std::optional<double> limit_before;

  const Record& cur_attr() const { return rec(attr); }
  void assoc_some(const Value& key, Value v) {
    if (!v.is_nil()) assoc(key, std::move(v));
  }
  void assoc(const Value& key, Value v) {
    if (!map) map.emplace(attrs.size() + pattern->field(kReverseAttrs).count());
    map->assoc(key, std::move(v));
  }
  Value take_map() {
    if (!map || map->count() == 0) return Value();
    return std::move(*map).build();
  }
  Value take_vec() {
    if (vec.count() == 0) return Value();
    return std::move(vec).build();
  }
};

// A finished value handed to the frame below. `rest` is set for a
// many-valued attribute: the entity's datoms after that attribute's.
struct Result {
  Value value;
  std::optional<Cursor> rest;
};

class Puller {
 public:
  Puller(const DB& db, Value visitor) : db_(db), visitor_(std::move(visitor)), identity_(identity_fn()) {}

  Value run(const Record& pattern, Value id) {
    stack_.clear();
    open_entity(push_frame(), pattern, std::move(id));
    for (;;) {
      // A step pushes at most one child, built in place: with room for it
      // made here, the frame being stepped stays where it is meanwhile.
      if (stack_.size() == stack_.capacity()) stack_.reserve(2 * stack_.size() + 8);
      std::optional<Result> done = step(stack_.back());
      if (!done) continue;  // a child was pushed
      restore_path(stack_.back());
      stack_.pop_back();
      if (stack_.empty()) return std::move(done->value);
      merge(stack_.back(), std::move(*done));
    }
  }

 private:
  // The arguments are made only when there is a visitor.
  template <class Args>
  void visit(Args args) {
    if (!visitor_.is_nil()) {
      auto [kind, e, a, v] = args();
      call_fn(visitor_, {kind, e, a, v});
    }
  }

  // REQUIRES: stack_ has room for it (see run).
  Frame& push_frame() { return stack_.emplace_back(); }

  // Fills a fresh frame for the entity.
  void open_entity(Frame& f, const Record& pattern, Value id) {
    f.pattern = &pattern;
    f.eid = eid_of(id);
    f.id = std::move(id);
    const bool wildcard = pattern.field(kWildcard).truthy();
    if (wildcard) {
      f.slice = db_.eavt().slice(Datom{f.eid, Value(), Value(), db::kTxFloor},
                                 Datom{f.eid, Value(), Value(), db::kTxCeiling});
    } else if (!pattern.field(kFirstAttr).is_nil()) {
      // From the first attribute to the entity's end: the end bound compares
      // ids alone (an attribute bound would cost an attribute comparison per
      // datom of the entity), and the walk stops with the pattern's last
      // attribute instead.
      f.slice =
          db_.eavt().slice(Datom{f.eid, key_of(rec(pattern.field(kFirstAttr)).field(kName)), Value(), db::kTxFloor},
                           Datom{f.eid, Value(), Value(), db::kTxCeiling});
    }
    f.datoms = f.slice.cursor();
    if (wildcard) visit([&] { return std::array<Value, 4>{"db.pull/wildcard"_kw, f.id, Value(), Value()}; });
    f.attrs = pattern.field(kAttrs).items();
    f.kind = pattern.field(kAttrs).is_nil() ? FrameKind::reverse : FrameKind::attrs;
  }

  // The frame of one referenced entity, or its result at once (a cycle on
  // an auto-expanding path, or the depth limit).
  std::optional<Result> ref_frame(const Record* enclosing, const Value& attr_value, Value id) {
    const Record& attr = rec(attr_value);
    const Value& sub = attr.field(kPattern);
    const bool recursive = attr.field(kRecursive).truthy();
    const bool auto_expanding =
        recursive || (attr.field(kComponent).truthy() && !sub.is_nil() && rec(sub).field(kWildcard).truthy());
    if (!auto_expanding) {
      open_entity(push_frame(), rec(sub), std::move(id));
      return std::nullopt;
    }
    const db::EntityId eid = eid_of(id);
    if (seen_.count(eid)) return Result{Value::map({{"db/id"_kw, id}}), std::nullopt};
    auto it = limits_.find(attr_value);
    if (it != limits_.end() && it->second <= 0) return Result{Value(), std::nullopt};

    seen_.insert(eid);
    std::optional<double> before;
    bool changed = false;
    if (it != limits_.end()) {
      before = it->second;
      it->second -= 1;
      changed = true;
    } else if (!attr.field(kRecursionLimit).is_nil()) {
      limits_.emplace(attr_value, attr.field(kRecursionLimit).as_number() - 1);
      changed = true;
    }
    Frame& child = push_frame();
    open_entity(child, recursive ? *enclosing : rec(sub), std::move(id));
    child.undo_seen = true;
    if (changed) child.limit_attr = attr_value;
    child.limit_before = before;
    return std::nullopt;
  }

  void restore_path(const Frame& f) {
    if (f.undo_seen) seen_.erase(f.eid);
    if (!f.limit_attr.is_nil()) {
      if (f.limit_before)
        limits_[f.limit_attr] = *f.limit_before;
      else
        limits_.erase(f.limit_attr);
    }
  }

  // Runs a frame until it needs a child (pushed on the stack; returns nullopt) or
  // has its result.
  std::optional<Result> step(Frame& f) {
    switch (f.kind) {
      case FrameKind::attrs: {
        if (std::optional<Result> r = step_attrs(f)) return r;
        if (f.kind != FrameKind::reverse) return std::nullopt;
        return step_reverse(f);
      }
      case FrameKind::reverse:
        return step_reverse(f);
      case FrameKind::multival:
        return step_multival(f);
      case FrameKind::multival_ref:
        return step_multival_ref(f);
    }
    return std::nullopt;
  }

  // The attribute in hand: one the wildcard walk met, else the pattern's next.
  const Value* current_attr(const Frame& f) const {
    if (!f.attr.is_nil()) return &f.attr;
    return f.next < f.attrs.size() ? &f.attrs[f.next] : nullptr;
  }
  static void next_attr(Frame& f) {
    if (!f.attr.is_nil()) {
      f.attr = Value();
      f.key = Value();
    } else {
      ++f.next;
    }
  }
  // The datoms' attribute an attribute frame walks.
  static Value frame_key(const Frame& f) { return f.key.is_nil() ? key_of(f.cur_attr().field(kName)) : f.key; }

  // The forward walk: the pattern's attributes against the entity's datoms.
  // Returns nullopt with the frame turned Reverse when both run out, or with
  // a child pushed.
  std::optional<Result> step_attrs(Frame& f) {
    const bool wildcard = f.pattern->field(kWildcard).truthy();
    for (;;) {
      const Value* attr_value = current_attr(f);
      // Past the pattern's attributes only the wildcard reads on.
      if (attr_value == nullptr && (!f.datoms.valid() || !wildcard)) {
        f.kind = FrameKind::reverse;
        f.next = 0;
        return std::nullopt;
      }
      if (attr_value != nullptr && names_db_id(rec(*attr_value).field(kName))) {
        const Record& attr = rec(*attr_value);
        f.assoc(attr.field(kAsValue), xform(attr, f.id));
        next_attr(f);
        continue;
      }
      const Datom* d = f.datoms.valid() ? &f.datoms.key() : nullptr;
      int c = 1;  // positive: the datom's attribute sorts first
      if (attr_value != nullptr && d != nullptr) {
        // A wildcard-met attribute compares by the datom's own attribute.
        const Value key = !f.key.is_nil() ? f.key : key_of(rec(*attr_value).field(kName));
        c = db::cmp_attr_quick(key, d->a);
      }
      if (d != nullptr && c > 0) {
        if (wildcard) {
          Value found = lru::get_impl(db_.pull_attrs(), d->a, [&] { return parse_attr_name(db_.as_value(), d->a); });
          // The pattern's attribute stays next: the position does not move.
          f.attr = std::move(found);
          f.key = d->a;
        } else {
          f.datoms.next();
        }
        continue;
      }
      const Value attr_hold = *attr_value;  // the frame's attr may change below
      const Record& attr = rec(attr_hold);
      visit([&] { return std::array<Value, 4>{"db.pull/attr"_kw, f.id, attr.field(kName), Value()}; });
      if (d == nullptr || c < 0) {
        if (!attr.field(kDefaultValue).is_nil())
          f.assoc(attr.field(kAsValue), attr.field(kDefaultValue));
        else
          f.assoc_some(attr.field(kAsValue), xform(attr, Value()));
        next_attr(f);
        continue;
      }
      const bool multival = attr.field(kMultival).truthy(), ref = attr.field(kRef).truthy();
      if (multival) {
        Frame& child = push_frame();
        child.kind = ref ? FrameKind::multival_ref : FrameKind::multival;
        child.pattern = f.pattern;
        child.attr = attr_hold;
        child.key = f.key;
        child.datoms = f.datoms;
        child.vec = VectorBuilder(run_length(f.datoms, attr.field(kLimit)));
        return std::nullopt;
      }
      if (ref) {
        if (std::optional<Result> r = ref_frame(f.pattern, attr_hold, d->v)) {
          merge(f, std::move(*r));
          continue;
        }
        return std::nullopt;
      }
      f.assoc(attr.field(kAsValue), xform(attr, d->v));
      next_attr(f);
      f.datoms.next();
    }
  }

  std::optional<Result> step_reverse(Frame& f) {
    std::span<const Value> rattrs = f.pattern->field(kReverseAttrs).items();
    for (;;) {
      if (f.next >= rattrs.size()) return Result{f.take_map(), std::nullopt};
      const Value& attr_value = rattrs[f.next];
      const Record& attr = rec(attr_value);
      const Value key = key_of(attr.field(kName));
      db::DatomSlice s = db_.avet().slice(Datom{db::kEidFloor, key, f.id, db::kTxFloor},
                                          Datom{db::kEidCeiling, key, f.id, db::kTxCeiling});
      visit([&] { return std::array<Value, 4>{"db.pull/reverse"_kw, Value(), attr.field(kName), f.id}; });
      if (s.empty()) {
        if (!attr.field(kDefaultValue).is_nil()) f.assoc(attr.field(kAsValue), attr.field(kDefaultValue));
        ++f.next;
        continue;
      }
      if (attr.field(kComponent).truthy()) {
        // A component has one owner: the value is a single entity.
        if (std::optional<Result> r = ref_frame(f.pattern, attr_value, Value(s.first().e.value()))) {
          merge(f, std::move(*r));
          continue;
        }
        return std::nullopt;
      }
      Frame& child = push_frame();
      child.kind = FrameKind::multival_ref;
      child.pattern = f.pattern;
      child.attr = attr_value;
      child.slice = std::move(s);
      child.datoms = child.slice.cursor();
      return std::nullopt;
    }
  }

  std::optional<Result> step_multival(Frame& f) {
    const Record& attr = f.cur_attr();
    const Value key = frame_key(f);
    for (;;) {
      if (!f.datoms.valid() || !same_attr(key, f.datoms.key())) return Result{f.take_vec(), f.datoms};
      if (at_limit(attr.field(kLimit), f.vec.count())) {
        skip_attr(f.datoms, key);
        return Result{f.take_vec(), f.datoms};
      }
      f.vec.conj(f.datoms.key().v);
      f.datoms.next();
    }
  }

  std::optional<Result> step_multival_ref(Frame& f) {
    const Record& attr = f.cur_attr();
    const Value key = frame_key(f);
    const bool reverse = attr.field(kReverse).truthy();
    for (;;) {
      if (!f.datoms.valid() || !same_attr(key, f.datoms.key())) return Result{f.take_vec(), f.datoms};
      if (at_limit(attr.field(kLimit), f.vec.count())) {
        skip_attr(f.datoms, key);
        return Result{f.take_vec(), f.datoms};
      }
      const Datom& d = f.datoms.key();
      Value target = reverse ? Value(d.e.value()) : d.v;
      if (std::optional<Result> r = ref_frame(f.pattern, f.attr, std::move(target))) {
        merge(f, std::move(*r));
        continue;
      }
      return std::nullopt;
    }
  }

  void merge(Frame& f, Result r) {
    switch (f.kind) {
      case FrameKind::attrs: {
        const Value attr_hold = *current_attr(f);
        const Record& attr = rec(attr_hold);
        f.assoc_some(attr.field(kAsValue), xform(attr, std::move(r.value)));
        if (r.rest)
          f.datoms = *r.rest;
        else
          f.datoms.next();  // the one datom of a single reference is used up
        next_attr(f);
        return;
      }
      case FrameKind::reverse: {
        const Record& attr = rec(f.pattern->field(kReverseAttrs).items()[f.next]);
        f.assoc_some(attr.field(kAsValue), xform(attr, std::move(r.value)));
        ++f.next;
        return;
      }
      case FrameKind::multival_ref:
        if (!r.value.is_nil()) f.vec.conj(std::move(r.value));
        f.datoms.next();
        return;
      case FrameKind::multival:
        return;  // never has a child
    }
  }

  Value xform(const Record& attr, Value v) const { return apply_xform(attr, std::move(v), identity_); }
  // is_db_id, the usual keyword name answered inline.
  bool names_db_id(const Value& name) const { return name.is_keyword() ? name.identical(db_id_) : is_db_id(name); }

  const DB& db_;
  Value visitor_;
  const Value& identity_;
  const Value db_id_ = "db/id"_kw;
  std::vector<Frame> stack_;
  std::unordered_set<db::EntityId> seen_;
  std::unordered_map<Value, double> limits_;
};

Value opts_map(const Value& opts) {
  if (opts.is_nil() || opts.is_map_like()) return opts;
  if (!opts.is_sequential()) return opts;
  std::vector<Value> items = util::elements(opts);
  if (items.size() == 1) return items[0];
  MapBuilder b;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) b.assoc(items[i], items[i + 1]);
  return std::move(b).build();
}

}  // namespace

Value make_context(Value db, Value visitor) { return make_record(kContext, {std::move(db), std::move(visitor)}); }

Value parse_opts(const Value& db_value, const Value& pattern, const Value& opts) {
  Value visitor = opts_map(opts).get("visitor"_kw);
  Value context = make_context(db_value, std::move(visitor));
  const DB& db = db::db_of(db_value);
  Value parsed = lru::get_impl(db.pull_patterns(), pattern, [&] { return parse_pattern(db_value, pattern); });
  return Value::map({{"context"_kw, std::move(context)}, {"pattern"_kw, std::move(parsed)}});
}

Value pull_impl(const Value& parsed_opts, const Value& id) {
  Value context_value = parsed_opts.get("context"_kw);
  const Record& context = checked(context_value, kContext);
  const Value& db_value = context.field(0);
  const DB& db = db::db_of(db_value);
  Value eid = db::entid(db, id);
  if (!eid.truthy()) return Value();
  Value pattern = parsed_opts.get("pattern"_kw);
  Puller p(db, context.field(1));
  return p.run(checked(pattern, kPullPattern), std::move(eid));
}

Value pull(const Value& db, const Value& pattern, const Value& id, const Value& opts) {
  return pull_impl(parse_opts(db, pattern, opts), id);
}

Value pull_many(const Value& db_value, const Value& pattern, const Value& ids, const Value& opts) {
  Value parsed = parse_opts(db_value, pattern, opts);
  const Record& context = rec(parsed.get("context"_kw));
  const DB& db = db::db_of(db_value);
  const Record& pp = rec(parsed.get("pattern"_kw));
  Puller p(db, context.field(1));
  std::vector<Value> id_list = util::elements(ids);
  VectorBuilder out(id_list.size());
  for (const Value& id : id_list) {
    Value eid = db::entid(db, id);
    out.conj(eid.truthy() ? p.run(pp, std::move(eid)) : Value());
  }
  return std::move(out).build();
}

}  // namespace zorva::store::pull_api
