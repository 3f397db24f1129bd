// The fixture of the manikin COM object tests: a client's view of one
// object driving a recording model.
#pragma once

#include <gtest/gtest.h>

#include "server/VantrelManikin.h"
#include "tests/vantrel/ComTestSupport.h"
#include "tests/vantrel/RecordingManikin.h"

constexpr VARIANT_BOOL kOne = 1;  // "true" to C, but not an automation true

// A client's view of one manikin object: the interface and its IDispatch.
class ManikinObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apartment.Ok());
    ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(&model, &object));
    ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
  }
  void TearDown() override {
    if (dispatch) dispatch->Release();
    if (object) object->Release();
  }
  void DetachModel() { static_cast<CVantrelManikin*>(object)->Detach(); }

  ScopedApartment apartment;
  RecordingManikin model;
  IVantrelManikin* object = nullptr;
  IDispatch* dispatch = nullptr;
};
