from vorm_data_api.api import get_service_depot

__all__ = ["get_service_depot"]
