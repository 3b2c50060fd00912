/*
 * Tests the HvSystem object model: boxed values with their CompareTo, Equals and ToString, the
 * array and map containers, the type registry, the smart pointers and the exception texts. The
 * ordering tests check that CompareTo forms one total order across every kind of object, and the
 * same keys are then put into maps in many orders to check that no entry is lost. The pointer
 * tests count live Tracked objects to see exactly when an object is destroyed, which only strong
 * pointers prevent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hvlib/system/hv_exception.h"
#include "hvlib/system/hv_object.h"

using namespace HvSystem;

namespace {

// Returns a typed null, so the Case initializers and Equals calls pass a const HvObject* rather
// than a bare nullptr.
const HvObject* Null() {
    return nullptr;
}
HvObjectPtr Int(int v) {
    return HvObjectPtr(new HvInt32(v));
}

// Counts live instances, to see when a pointer destroys its object.
struct Tracked : HvObject {
    // Shared by all tests, so each pointer test resets it to 0 before counting.
    static inline int alive = 0;
    Tracked() { ++alive; }
    ~Tracked() override { --alive; }
};

}  // namespace

// --- Boxed values: comparisons and text

TEST(BoxedValues, CompareFollowsEachTypesRule) {
    // Each case compares the object behind a with b; expected is the sign of the result, -1, 0 or
    // 1.
    struct Case {
        HvObjectPtr a;
        const HvObject* b;
        int expected;
    };
    HvInt32 five(5), seven(7);
    HvSingle s1(1.5f);
    HvDouble d2(2.0);
    HvBoolean t(true), f(false);
    HvSystemString abc("abc"), abd("abd");
    // A null right-hand side compares as less than a value of any type; numbers compare
    // numerically, false sorts before true, and strings compare by characters, so "b" comes after
    // "abc".
    const Case cases[] = {
        {Int(5), Null(), 1},
        {Int(5), &five, 0},
        {Int(5), &seven, -1},
        {Int(7), &five, 1},
        {HvObjectPtr(new HvSingle(1.5f)), &s1, 0},
        {HvObjectPtr(new HvSingle(1.0f)), &s1, -1},
        {HvObjectPtr(new HvDouble(3.0)), &d2, 1},
        {HvObjectPtr(new HvDouble(3.0)), Null(), 1},
        {HvObjectPtr(new HvBoolean(false)), &t, -1},
        {HvObjectPtr(new HvBoolean(true)), &f, 1},
        {HvObjectPtr(new HvBoolean(true)), &t, 0},
        {HvObjectPtr(new HvSystemString("abc")), &abd, -1},
        {HvObjectPtr(new HvSystemString("abc")), &abc, 0},
        {HvObjectPtr(new HvSystemString("b")), &abc, 1},
        {HvObjectPtr(new HvSystemString("x")), Null(), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a->CompareTo(c.b), c.expected) << c.a->ToString();
}

TEST(BoxedValues, TextForms) {
    EXPECT_EQ(HvBoolean(true).ToString(), "true");
    EXPECT_EQ(HvBoolean(false).ToString(), "false");
    EXPECT_EQ(HvInt32(-42).ToString(), "-42");
    EXPECT_EQ(HvDouble(1.5).ToString(), "1.5");
    // The single 0.1f prints as 0.1, not with the float's full decimal expansion.
    EXPECT_EQ(HvSingle(0.1f).ToString(), "0.1");
    EXPECT_EQ(HvSystemString("äb").ToString(), "äb");
    // Containers print their type name rather than their contents.
    EXPECT_EQ(HvArray().ToString(), "System.Array");
    EXPECT_EQ(HvMap().ToString(), "System.Map");
}

TEST(BoxedValues, NanKeepsOneOrder) {
    HvDouble nan(std::numeric_limits<double>::quiet_NaN()), one(1.0);
    // NaN equals itself and falls on a fixed side of 1.0, so an ordering never sees it both before
    // and after a number.
    EXPECT_EQ(nan.CompareTo(&nan), 0);
    EXPECT_EQ(nan.CompareTo(&one), -one.CompareTo(&nan));
}

TEST(BoxedValues, DifferentClassesCompareConsistently) {
    HvInt32 i(1);
    HvSystemString s("1");
    // Int32 1 and the string "1" are unequal, and swapping the operands flips the sign.
    EXPECT_NE(i.CompareTo(&s), 0);
    EXPECT_EQ(i.CompareTo(&s), -s.CompareTo(&i));
}

TEST(BoxedValues, NullStringSortsFirstAndDiffersFromEmpty) {
    // The null string sorts below the empty string and is not equal to it.
    HvSystemString null = HvSystemString::Null(), empty("");
    EXPECT_TRUE(null.IsNull());
    EXPECT_EQ(null.CompareTo(&empty), -1);
    EXPECT_FALSE(null.Equals(&empty));
}

// --- Containers

TEST(Containers, ArrayEqualityIsByElementsInOrder) {
    HvArray a, b, c;
    for (int v : {1, 2}) a.Add(Int(v));
    for (int v : {1, 2}) b.Add(Int(v));
    for (int v : {2, 1}) c.Add(Int(v));
    EXPECT_TRUE(a.Equals(&b));
    EXPECT_FALSE(a.Equals(&c));
    EXPECT_FALSE(a.Equals(Null()));
    // Appending an empty pointer makes b one element longer, so the arrays now differ.
    b.Add(HvObjectPtr());
    EXPECT_FALSE(a.Equals(&b));
    // CompareTo is identity only.
    EXPECT_NE(a.CompareTo(static_cast<const HvObject*>(&b)), 0);
    EXPECT_EQ(a.CompareTo(static_cast<const HvObject*>(&a)), 0);
}

TEST(Containers, MapOrdersKeysByValueAndReplacesEqualKeys) {
    HvMap m;
    // Setting "b" a second time replaces its value 2 with 3 instead of adding an entry; iteration
    // starts at "a" although it was set later.
    m.Set(HvObjectPtr(new HvSystemString("b")), Int(2));
    m.Set(HvObjectPtr(new HvSystemString("a")), Int(1));
    m.Set(HvObjectPtr(new HvSystemString("b")), Int(3));
    ASSERT_EQ(m.Size(), 2u);
    EXPECT_EQ(m.begin()->first->ToString(), "a");
    // Find takes a plain std::string key, and a missing key yields an empty pointer.
    EXPECT_EQ(m.Find(std::string("b"))->ToString(), "3");
    EXPECT_FALSE(m.Find(std::string("zz")));

    HvMap other;
    other.Set(HvObjectPtr(new HvSystemString("a")), Int(1));
    other.Set(HvObjectPtr(new HvSystemString("b")), Int(3));
    // Maps are equal when their keys and values match; changing the value of "b" to 4 breaks the
    // equality.
    EXPECT_TRUE(m.Equals(&other));
    other.Set(HvObjectPtr(new HvSystemString("b")), Int(4));
    EXPECT_FALSE(m.Equals(&other));
}

TEST(Containers, KeysOfMixedTypesKeepOneTotalOrder) {
    // Every kind of key, containers and a plain object included: those compared by identity
    // once broke the order against the boxed values and entries were lost.
    std::vector<HvObjectPtr> keys = {
        Int(1),
        Int(2),
        HvObjectPtr(new HvDouble(1.5)),
        HvObjectPtr(new HvSingle(1.5f)),
        HvObjectPtr(new HvBoolean(true)),
        HvObjectPtr(new HvSystemString("a")),
        HvObjectPtr(new HvSystemString(HvSystemString::Null())),
        HvObjectPtr(new HvArray),
        HvObjectPtr(new HvArray),
        HvObjectPtr(new HvMap),
        HvObjectPtr(new HvMap),
        HvObjectPtr(new Tracked),
        HvObjectPtr(new Tracked),
    };
    auto cmp = [](const HvObjectPtr& a, const HvObjectPtr& b) { return a->CompareTo(b.Get()); };
    // Over all pairs, swapping operands negates the result, and zero comes only for the very same
    // object, so two empty arrays, two Tracked and the double and single 1.5 are all unequal; over
    // all triples, a<b and b<c imply a<c.
    for (const HvObjectPtr& a : keys)
        for (const HvObjectPtr& b : keys) {
            EXPECT_EQ(cmp(a, b), -cmp(b, a)) << a->ToString() << " / " << b->ToString();
            EXPECT_EQ(cmp(a, b) == 0, a.Get() == b.Get())
                << a->ToString() << " / " << b->ToString();
            for (const HvObjectPtr& c : keys) {
                if (cmp(a, b) < 0 && cmp(b, c) < 0) {
                    EXPECT_LT(cmp(a, c), 0) << a->ToString() << " < " << c->ToString();
                }
            }
        }
    // Whatever order the entries arrive in, each stays and is found.
    for (std::size_t shift = 0; shift < keys.size(); ++shift) {
        HvMap m;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // With 13 keys and a step of 5, which shares no factor with 13, the index visits each
            // key once, e.g. shift 0 gives 0, 5, 10, 2, 7 and so on; each shift is a different
            // insertion order.
            std::size_t k = (i * 5 + shift) % keys.size();
            m.Set(keys[k], Int(static_cast<int>(k)));
        }
        // Each key is stored under its own index as the value, so the map holds 13 entries and
        // Find must return that index as text.
        ASSERT_EQ(m.Size(), keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            HvObjectPtr v = m.Find(*keys[k]);
            ASSERT_TRUE(v) << k;
            EXPECT_EQ(v->ToString(), std::to_string(k));
        }
    }
}

// --- Type registry

TEST(TypeRegistry, NamesAndAssignability) {
    EXPECT_EQ(HvInt32(1).GetType()->FullName(), "System.Int32");
    EXPECT_EQ(HvMap().GetType()->FullName(), "System.Map");
    // Both the empty name and "." resolve to the root package.
    EXPECT_EQ(HvLookupTypeNode(""), &HvRootPackage());
    EXPECT_EQ(HvLookupTypeNode("."), &HvRootPackage());
    EXPECT_EQ(HvLookupType("System.String"), HvSystemString::StaticType());
    EXPECT_TRUE(HvInt32::StaticType()->IsSubclassOf(HvObject::StaticType()));
    // IsSubclassOf counts a type as its own subclass.
    EXPECT_TRUE(HvInt32::StaticType()->IsSubclassOf(HvInt32::StaticType()));
    EXPECT_FALSE(HvInt32::StaticType()->IsSubclassOf(HvSystemString::StaticType()));
    EXPECT_FALSE(HvObject::StaticType()->IsSubclassOf(HvInt32::StaticType()));
}

TEST(TypeRegistry, AncestorsAreTransitive) {
    // A registration gives a type name and base names; bases are found by name, so Leaf reaches
    // System.Object through Mid and Base, and its parent is the package part of its name.
    HvTypedClass_Registration base({"Test.Chain.Base", {"System.Object"}});
    HvTypedClass_Registration mid({"Test.Chain.Mid", {"Test.Chain.Base"}});
    HvTypedClass_Registration leaf({"Test.Chain.Leaf", {"Test.Chain.Mid"}});
    EXPECT_TRUE(leaf.Type()->IsSubclassOf(HvObject::StaticType()));
    EXPECT_TRUE(leaf.Type()->IsSubclassOf(base.Type()));
    EXPECT_FALSE(base.Type()->IsSubclassOf(leaf.Type()));
    EXPECT_EQ(leaf.Type()->Parent()->FullName(), "Test.Chain");
}

TEST(TypeRegistry, ErrorsLeaveTheRegistryAsItWas) {
    struct Case {
        const char* name;
        bool create;
        const char* message;
    };
    // The messages are compared exactly with EXPECT_STREQ; "System" names a package and fails the
    // same way as an unknown type.
    const Case cases[] = {
        {"System.Int32", true, "Cannot create type, already exists."},
        {"System.NoSuch", false, "Unkown Halvane System HvType"},
        {"Nowhere.At.All", false, "Unkown Halvane System HvType"},
        {"System", false, "Unkown Halvane System HvType"},  // a package, not a type
    };
    for (const Case& c : cases) {
        try {
            if (c.create)
                HvCreateType(c.name);
            else
                HvLookupType(c.name);
            ADD_FAILURE() << c.name;
        } catch (const HvTypeException& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    // After the failed create, System.Int32 still resolves to the same type.
    EXPECT_EQ(HvLookupType("System.Int32"), HvInt32::StaticType());
}

TEST(TypeRegistry, UnknownOrCircularBaseThrowsOnResolve) {
    // Registering with a missing base does not throw; the error comes once the ancestry is first
    // used, and a two-type cycle throws from Resolve.
    HvTypedClass_Registration orphan({"Test.Orphan", {"Test.Missing"}});
    EXPECT_THROW(orphan.Type()->IsSubclassOf(HvObject::StaticType()), HvTypeException);
    HvTypedClass_Registration a({"Test.Cycle.A", {"Test.Cycle.B"}});
    HvTypedClass_Registration b({"Test.Cycle.B", {"Test.Cycle.A"}});
    EXPECT_THROW(a.Type()->Resolve(), HvTypeException);
}

// --- Smart pointers

TEST(SmartPointers, WeakCopyOfStrongExpiresWithIt) {
    Tracked::alive = 0;
    HvSmartPointer<Tracked> weak;
    {
        HvStrongPointer<Tracked> strong(new Tracked);
        // Assigning a strong pointer to an HvSmartPointer gives a weak copy: StrongCount stays 1
        // while UseCount counts both pointers.
        weak = strong;
        EXPECT_FALSE(weak.IsStrong());
        EXPECT_EQ(weak.Get(), strong.Get());
        EXPECT_EQ(strong.StrongCount(), 1);
        EXPECT_EQ(strong.UseCount(), 2);
    }
    // The object is destroyed when the last strong pointer leaves scope, even though a weak copy
    // remains; that copy then reads null and reports Expired.
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(weak.Get(), nullptr);
    EXPECT_TRUE(weak.Expired());
}

TEST(SmartPointers, ObjectLivesWhileAnyStrongCopyDoes) {
    Tracked::alive = 0;
    HvStrongPointer<Tracked> a(new Tracked);
    HvStrongPointer<Tracked> b = a;
    HvStrongPointer<HvObject> base = a;  // converting copy shares the block
    a.Reset();
    b = nullptr;
    // The converting copy alone keeps the object alive after a and b are released.
    EXPECT_EQ(Tracked::alive, 1);
    base.Reset();
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(SmartPointers, AssignmentKeepsOwnKindAndReleasesOld) {
    Tracked::alive = 0;
    HvStrongPointer<Tracked> a(new Tracked), b(new Tracked);
    // a held the only strong reference to its first object.
    a = b;  // the first object goes
    EXPECT_EQ(Tracked::alive, 1);
    a = a;  // self-assignment is harmless
    EXPECT_EQ(Tracked::alive, 1);
    EXPECT_TRUE(a.IsStrong());
    // A strong pointer built from a weak one is itself strong, so it keeps the object alive once a
    // and b are reset.
    HvStrongPointer<Tracked> fromWeak = HvSmartPointer<Tracked>(b);
    b.Reset();
    a.Reset();
    EXPECT_EQ(Tracked::alive, 1);  // fromWeak is strong
    fromWeak.Reset();
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(SmartPointers, CastAndComparators) {
    HvObjectPtr o = Int(3);
    EXPECT_EQ(DynamicPointerCast<HvInt32>(o)->Value(), 3);
    // DynamicPointerCast returns an empty pointer when the type does not match.
    EXPECT_FALSE(DynamicPointerCast<HvSystemString>(o));
    // With SpObjectComparator, x < y holds for boxed 1 and 2, and y < x does not.
    HvStrongPointer<HvObject, SpObjectComparator<HvObject>> x(new HvInt32(1)), y(new HvInt32(2));
    EXPECT_TRUE(x < y);
    EXPECT_FALSE(y < x);
    // SpArrayAllocator is paired with a buffer from new[].
    HvStrongPointer<char, SpPointerComparator<char>, SpArrayAllocator<char>> buf(new char[16]);
    EXPECT_NE(buf.Get(), nullptr);
}

// --- Exceptions

TEST(Exceptions, DefaultAndGivenTexts) {
    EXPECT_STREQ(HvException().what(), "HvException Occurred");
    EXPECT_STREQ(HvNotSupportedException().what(), "Not Supported");
    // Message keeps the UTF-8 text, and WideMessage returns the same text as wide characters.
    HvException e("Fehler ä");
    EXPECT_EQ(e.Message(), "Fehler ä");
    EXPECT_EQ(e.WideMessage(), L"Fehler ä");
    // The invalid byte 0xFF becomes the replacement character U+FFFD.
    EXPECT_EQ(Utf8ToWide("a\xff"), L"a\xFFFD");
}
