// The building and place root fields: the two lists of each, live and deleted, and the writes.
#include "conversation/conversation_building.h"
#include "graph/resolver/store_access.h"

namespace graph {
namespace {

// Failure text shared by both building lists, live and deleted, and handed to convertedRead with
// each read.
constexpr const char* kBuildingsNotRead = "failed to get buildings";
// Failure text shared by both place lists, used the same way as the building one.
constexpr const char* kPlacesNotRead = "failed to get places";

}  // namespace

// Lists live buildings: the leading false given to GetBuildings and the false given to the
// converter both pick the live side. The optional company and the two ID lists go to the store as
// received, so an absent value stays absent.
generated::Result<std::vector<model::Building*>> queryResolver::Buildings(
    const generated::Context& ctx, const std::string& realmName, const std::optional<std::string>& companyId,
    const std::optional<std::vector<std::optional<std::string>>>& filterIDs,
    const std::optional<std::vector<std::optional<std::string>>>& placesFilterIDs) {
  // The lambda captures locals by reference, so it must not outlive this call; the converter is
  // given ctx.arena to build the result in.
  return convertedRead(ctx, storeOf(r).GetBuildings(false, companyId, filterIDs, placesFilterIDs), kBuildingsNotRead, [&](const auto& rows) {
    return conversation::ConvertMongoDeletedBuildingsDtoToBuildings(ctx.arena, rows, false);
  });
}

// Deleted buildings come from a store call of their own that takes no filters. The converter is
// the same one the live list uses, and only its last flag, true here, differs.
generated::Result<std::vector<model::Building*>> queryResolver::DeletedBuildings(const generated::Context& ctx,
                                                                                const std::string& realmName) {
  return convertedRead(ctx, storeOf(r).DeletedBuildings(), kBuildingsNotRead, [&](const auto& rows) {
    return conversation::ConvertMongoDeletedBuildingsDtoToBuildings(ctx.arena, rows, true);
  });
}

// Lists live places: the false given to GetPlaces and to ConvertMongoPlacesDtoToPlaces selects the
// live side, and companyId is passed to the store as is.
generated::Result<std::vector<model::Place*>> queryResolver::Places(const generated::Context& ctx,
                                                                   const std::string& realmName,
                                                                   const std::optional<std::string>& companyId) {
  return convertedRead(ctx, storeOf(r).GetPlaces(false, companyId), kPlacesNotRead, [&](const auto& rows) {
    return conversation::ConvertMongoPlacesDtoToPlaces(ctx.arena, rows, false);
  });
}

// The deleted counterpart of Places: a store read with no filters and the same converter with its
// flag set to true.
generated::Result<std::vector<model::Place*>> queryResolver::DeletedPlaces(const generated::Context& ctx,
                                                                          const std::string& realmName) {
  return convertedRead(ctx, storeOf(r).DeletedPlaces(), kPlacesNotRead, [&](const auto& rows) {
    return conversation::ConvertMongoPlacesDtoToPlaces(ctx.arena, rows, true);
  });
}

// Each write hands the store's result straight to inResponse with no step of its own, so what the
// client gets, value or error, is decided by the store call and inResponse.
generated::Result<model::Building*> mutationResolver::CreateBuilding(const generated::Context& ctx,
                                                                    const model::UpdateBuilding& building,
                                                                    const std::string& realmName) {
  return inResponse(ctx, storeOf(r).CreateBuilding(building));
}

generated::Result<model::Building*> mutationResolver::UpdateBuilding(const generated::Context& ctx,
                                                                    const model::UpdateBuilding& building,
                                                                    const std::string& realmName) {
  return inResponse(ctx, storeOf(r).UpdateBuilding(building));
}

// A hard delete through a store call of its own, separate from the soft delete below, which goes
// through ToggleSoftDeleteBuilding.
generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteBuilding(const generated::Context& ctx,
                                                                                   const std::string& id,
                                                                                   const std::string& realmName) {
  return inResponse(ctx, storeOf(r).DeleteBuilding(id));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteBuilding(
    const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  // true marks the building soft-deleted; RestoreBuilding calls the same toggle with false, so the
  // two fields differ only in that flag.
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteBuilding(id, true));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreBuilding(const generated::Context& ctx,
                                                                                    const std::string& id,
                                                                                    const std::string& realmName) {
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteBuilding(id, false));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::MergeBuildings(const generated::Context& ctx,
                                                                                   const std::string& id,
                                                                                   const std::string& mergeInto,
                                                                                   const std::string& realmName) {
  // Argument order matters: id goes first and mergeInto second, exactly as the field received
  // them. Both are plain strings, so a swap would compile and merge the other way round.
  return inResponse(ctx, storeOf(r).MergeBuildings(id, mergeInto));
}

// Unlike the building writes, the place writes take no realm name; the input goes to the store as
// received.
generated::Result<model::Place*> mutationResolver::CreatePlace(const generated::Context& ctx,
                                                              const model::CreatePlace& place) {
  return inResponse(ctx, storeOf(r).CreatePlace(place));
}

generated::Result<model::Place*> mutationResolver::UpdatePlace(const generated::Context& ctx,
                                                              const model::UpdatePlace& place) {
  return inResponse(ctx, storeOf(r).UpdatePlace(place));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeletePlace(const generated::Context& ctx,
                                                                                const std::string& id) {
  return inResponse(ctx, storeOf(r).DeletePlace(id));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeletePlace(const generated::Context& ctx,
                                                                                    const std::string& id) {
  // Soft delete and RestorePlace share ToggleSoftDeletePlace, with true here and false there.
  return inResponse(ctx, storeOf(r).ToggleSoftDeletePlace(id, true));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestorePlace(const generated::Context& ctx,
                                                                                 const std::string& id) {
  return inResponse(ctx, storeOf(r).ToggleSoftDeletePlace(id, false));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::MergePlaces(const generated::Context& ctx,
                                                                                const std::string& sourcePlaceId,
                                                                                const std::string& targetPlaceId,
                                                                                const std::string& targetLocationId) {
  // The three IDs go to the store in the order source place, target place, target location. They
  // are plain strings, so the compiler cannot catch a swap.
  return inResponse(ctx, storeOf(r).MergePlaces(sourcePlaceId, targetPlaceId, targetLocationId));
}

}  // namespace graph
