// The fixture of the manikin COM object tests: a client's view of one
// object driving a recording model.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "server/VantrelManikin.h"
#include "tests/vantrel/ComTestSupport.h"
#include "tests/vantrel/RecordingManikin.h"

constexpr VARIANT_BOOL kOne = 1;  // "true" to C, but not an automation true

// A client's view of one manikin object: the interface and its IDispatch.
class ManikinObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apartment.Ok());
    ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(link, &object));
    ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
  }
  void TearDown() override {
    if (dispatch) dispatch->Release();
    if (object) object->Release();
  }
  void DetachModel() { link->Detach(); }

  ScopedApartment apartment;
  RecordingManikin model;
  std::shared_ptr<ManikinLink> link = std::make_shared<ManikinLink>(&model);
  IVantrelManikin* object = nullptr;
  IDispatch* dispatch = nullptr;
};
